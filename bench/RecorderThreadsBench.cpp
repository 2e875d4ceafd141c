// Where the CPU of a long meeting recording goes, thread by thread: records for a while (two
// minutes unless told otherwise) from a private headless PulseAudio server, with speech-like
// signals in the microphone and in the computer's output and echo cancellation on, and prints
// each thread's share of one core, the memory the recording added, and the idle process's CPU
// before it.
//
// With --window it also shows the Recording page of the real window (software rendering, on
// the X display in DISPLAY: run it under testing/with-xvfb.sh, which has no window manager,
// so the bench starts openbox for minimising to mean anything) and measures three stretches
// of the same length: the page on screen, another section on screen, the window minimised
// through the window manager.
//
//   build/bench/vesk_recorder_threads_bench [SECONDS] [--window]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <fstream>
#include <string>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QQuickWindow>
#include <QSettings>
#include <QTimer>

extern "C" {
#include <libavutil/log.h>
}

#include "Cloud/AuthManager.h"
#include "Cloud/FakeSecretStore.h"
#include "Database/DatabaseManager.h"
#include "Files/RecordingsManager.h"
#include "Recording/AudioRecorder.h"
#include "Recording/DeviceManager.h"
#include "Recording/PulseAudioDeviceSystem.h"
#include "Settings/AppSettings.h"
#include "Storage/StorageManager.h"
#include "ThreadCpu.h"
#include "bench/BenchSupport.h"
#include "bench/PulseServer.h"
#include "bench/RoutedPlatform.h"
#include "Transcription/AnalysisService.h"
#include "Transcription/TranscriptionQueue.h"
#include "Transcription/WhisperTranscriber.h"
#include "UI/Controls/FakeDesktopServices.h"
#include "UI/Recording/RecordingSession.h"
#include "UI/Recording/RecordingViewModel.h"
#include "testing/AppEnvironment.h"
#include "testing/AudioTestSignals.h"
#include "testing/ShellWindow.h"
#include "testing/TemporaryFolder.h"
#include "testing/X11WindowManager.h"

using namespace vesk;

namespace {

/// Plays samples into a sink of the test server from a pacat process of its own, so that the
/// player's threads are not counted as this process's.
class Player {
public:
    Player(const std::string &sink, const std::vector<float> &samples, const std::filesystem::path &file)
    {
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char *>(samples.data()), std::streamsize(samples.size() * sizeof(float)));
        process_.start(QStringLiteral("pacat"),
                       {QStringLiteral("--playback"), QStringLiteral("--raw"), QStringLiteral("--format=float32le"),
                        QStringLiteral("--rate=48000"), QStringLiteral("--channels=1"),
                        QStringLiteral("--device=") + QString::fromStdString(sink), QString::fromStdString(file.string())});
        if (!process_.waitForStarted())
            throw std::runtime_error("pacat did not start");
    }
    ~Player()
    {
        process_.kill();
        process_.waitForFinished();
    }

private:
    QProcess process_;
};

void runEventLoopFor(double seconds)
{
    QEventLoop loop;
    QTimer::singleShot(int(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
}

/// Runs the event loop for `seconds` and prints what each thread used meanwhile.
void measure(const char *title, double seconds)
{
    const auto before = bench::ThreadTimes::now();
    const long memoryBefore = bench::statusKilobytes("VmRSS");
    QElapsedTimer wall;
    wall.start();
    runEventLoopFor(seconds);
    const double elapsed = double(wall.nsecsElapsed()) / 1e9;
    const auto after = bench::ThreadTimes::now();
    std::printf("\n%s (%.0f s)\n", title, elapsed);
    bench::printThreadShares(before, after, elapsed);
    const double addedMb = double(bench::statusKilobytes("VmRSS") - memoryBefore) * 1024.0 / 1e6;
    std::printf("  memory: %+.2f MB (%+.2f MB per hour)\n", addedMb, addedMb * 3600.0 / elapsed);
    std::fflush(stdout);
}

/// The services the Recording page stands on, the way the application wires them.
struct App {
    testing::TemporaryFolder folder;
    StorageManager storage{folder.path() / "Vesk"};
    DatabaseManager database{storage.databaseURL()};
    MediaRepository repository{database.dbQueue()};
    AppSettings settings;
    std::shared_ptr<PulseAudioDeviceSystem> audio = std::make_shared<PulseAudioDeviceSystem>();
    DeviceManager devices{audio, settings};
    AudioRecorder recorder{[this] { return storage.recordingsFolder(); }, std::make_unique<bench::RoutedPlatform>(audio, AudioOutputRoute::speakers),
                           settings};
    RecordingsManager recordings{repository, storage.root()};
    TranscriptionCoordinator coordinator;
    TranscriptionQueue queue{nullptr, nullptr, coordinator};
    RecordingSession session{recorder, recordings};
    FakeDesktopServices desktop;
    QNetworkAccessManager network;
    WhisperTranscriber whisper{settings, storage.root() / "whisper-models", {}};
    AuthManager auth{std::make_unique<FakeSecretStore>(), settings, network, QStringLiteral("1.0.0")};
    AnalysisService analysis{settings, auth, repository, network};
    std::unique_ptr<testing::ShellWindow> shell;

    void makeWindow()
    {
        shell = std::make_unique<testing::ShellWindow>(settings, [this](AppSection section) -> std::unique_ptr<QObject> {
            if (section != AppSection::recording)
                return nullptr;
            return std::make_unique<RecordingViewModel>(RecordingViewModel::Services{
                devices, recorder, recordings, queue, session, desktop, eventLoopTimers(), repository, analysis,
                whisper, auth});
        });
    }
};

bool startRecording(App &app)
{
    QEventLoop started;
    QObject::connect(&app.recorder, &AudioRecorder::isRecordingChanged, &started, &QEventLoop::quit);
    QObject::connect(&app.recorder, &AudioRecorder::lastErrorChanged, &started, &QEventLoop::quit);
    app.recorder.start(*app.devices.deviceForCapture());
    started.exec();
    if (!app.recorder.isRecording()) {
        std::fprintf(stderr, "the recording did not start: %s\n", qPrintable(app.recorder.lastError()));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    double seconds = 120;
    bool window = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--window") == 0)
            window = true;
        else
            seconds = std::atof(argv[i]);
    }
    if (!(seconds > 0)) {
        std::fprintf(stderr, "usage: %s [SECONDS] [--window]\n", argv[0]);
        return 2;
    }
    av_log_set_level(AV_LOG_ERROR);
    if (window)
        qputenv("QT_QUICK_BACKEND", "software");
    else
        qputenv("QT_QPA_PLATFORM", "offscreen");
    testing::TemporaryFolder settingsFolder;
    QGuiApplication application(argc, argv);
    testing::useAppSettingsIn(settingsFolder.path());
    QSettings().setValue(QStringLiteral("onboardingDone"), true);

    const bench::PulseServer server;
    // Speech-like sound on both sides for the whole run, and some to spare for the start.
    const auto samples = std::size_t((seconds * (window ? 3 : 1) + 30) * 48000);
    testing::TemporaryFolder sounds;
    const Player microphone("test_mic_feed", testing::speechLike(samples, 1), sounds.path() / "microphone.raw");
    const Player speaker("test_speaker", testing::speechLike(samples, 2), sounds.path() / "speaker.raw");

    std::unique_ptr<testing::X11WindowManager> windowManager;
    if (window)
        windowManager = std::make_unique<testing::X11WindowManager>();
    App app;
    QQuickWindow *shown = nullptr;
    if (window) {
        app.makeWindow();
        shown = app.shell->load();
        if (shown == nullptr) {
            std::fprintf(stderr, "the window did not load\n");
            return 1;
        }
        shown->show();
        app.shell->window.setSelectedIndex(static_cast<int>(AppSection::recording));
    }
    runEventLoopFor(2);
    measure("idle, before recording", 10);

    if (!startRecording(app))
        return 1;
    runEventLoopFor(2);   // past the start's one-off work
    if (!window) {
        measure("recording, echo cancellation on", seconds);
    } else {
        measure("recording, the Recording page on screen", seconds);
        app.shell->window.setSelectedIndex(static_cast<int>(AppSection::dictation));
        runEventLoopFor(1);
        measure("recording, another section on screen", seconds);
        app.shell->window.setSelectedIndex(static_cast<int>(AppSection::recording));
        shown->showMinimized();
        QElapsedTimer waited;
        waited.start();
        while (shown->isExposed() && waited.elapsed() < 5000)
            runEventLoopFor(0.05);
        if (shown->isExposed()) {
            std::fprintf(stderr, "the window manager did not minimise the window\n");
            return 1;
        }
        runEventLoopFor(1);
        measure("recording, the window minimised (unmapped by the window manager)", seconds);
    }
    app.recorder.stop();
    return 0;
}
