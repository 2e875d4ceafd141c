// CPU the application spends while it records a meeting, on a private headless PulseAudio
// server (started and stopped here): the process's CPU time over ten seconds of recording
// against ten seconds of the same process idle, as a percentage of one core. One run
// without echo cancellation (the route of the server's null sink) and one with it (as on
// built-in speakers). Run by hand: build/bench/vesk_recorder_cpu_bench.
#include <filesystem>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <benchmark/benchmark.h>

extern "C" {
#include <libavutil/log.h>
}

#include "Recording/AudioRecorder.h"
#include "Recording/DeviceManager.h"
#include "Recording/PulseAudioDeviceSystem.h"
#include "Settings/AppSettings.h"
#include "bench/BenchSupport.h"
#include "bench/PulseServer.h"
#include "bench/RoutedPlatform.h"
#include "testing/TemporaryFolder.h"

namespace {

/// Percent of one core the process used while the event loop ran for `milliseconds`.
double cpuPercentOver(int milliseconds)
{
    QEventLoop loop;
    QElapsedTimer wall;
    const double before = bench::processCpuSeconds();
    wall.start();
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
    return 100.0 * (bench::processCpuSeconds() - before) / (double(wall.nsecsElapsed()) / 1e9);
}

void recordingCpu(benchmark::State &state, vesk::AudioOutputRoute route)
{
    av_log_set_level(AV_LOG_ERROR);
    static int argc = 1;
    static char name[] = "vesk_recorder_cpu_bench";
    static char *argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);
    const bench::PulseServer server;
    const vesk::testing::TemporaryFolder recordings;
    const std::filesystem::path folder = recordings.path();
    auto devices = std::make_shared<vesk::PulseAudioDeviceSystem>();
    vesk::AppSettings settings;
    vesk::DeviceManager deviceManager(devices, settings);
    for (auto _ : state) {
        const double idle = cpuPercentOver(10000);
        vesk::AudioRecorder recorder([folder] { return folder; }, std::make_unique<bench::RoutedPlatform>(devices, route),
                                     settings);
        QEventLoop started;
        QObject::connect(&recorder, &vesk::AudioRecorder::isRecordingChanged, &started, &QEventLoop::quit);
        QObject::connect(&recorder, &vesk::AudioRecorder::lastErrorChanged, &started, &QEventLoop::quit);
        recorder.start(*deviceManager.deviceForCapture());
        started.exec();
        if (!recorder.isRecording()) {
            state.SkipWithError(recorder.lastError().toStdString().c_str());
            return;
        }
        const double recording = cpuPercentOver(10000);
        recorder.stop();
        state.SetIterationTime(10.0);
        state.counters["idle_cpu_percent"] = idle;
        state.counters["recording_cpu_percent"] = recording;
        state.counters["added_cpu_percent"] = recording - idle;
    }
}

} // namespace

BENCHMARK_CAPTURE(recordingCpu, withoutEchoCancellation, vesk::AudioOutputRoute::unknown)
    ->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(recordingCpu, withEchoCancellation, vesk::AudioOutputRoute::speakers)
    ->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
