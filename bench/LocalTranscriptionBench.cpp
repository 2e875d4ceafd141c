// Local transcription's own work on one hour of audio: decoding an .m4a file to 16 kHz mono
// against the ffmpeg command doing the same, the decoder's peak memory, and diarizing one
// hour of speech on one core, and the diarizer's own peak memory over hours of short phrases.
// The inputs are made afresh for each run, in memory or in a temporary folder.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "Transcription/AudioFileProcessor.h"
#include "Transcription/CepstralDiarizer.h"
#include "bench/BenchSupport.h"
#include "testing/MediaFixtures.h"
#include "testing/SpokenConversations.h"
#include "testing/Subprocess.h"
#include "testing/TemporaryFolder.h"

namespace {

namespace fs = std::filesystem;

/// One hour of a voice-like sound (pink noise shaped into syllables) as 48 kHz stereo AAC, in
/// \p folder: never in the working folder, where a run would leave 58 MB behind.
fs::path hourOfM4a(const fs::path &folder)
{
    const fs::path file = folder / "vesk-bench-hour.m4a";
    vesk::testing::runTool("ffmpeg", {"-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                      "anoisesrc=d=3600:c=pink:r=48000:a=0.3,"
                                      "volume='0.5+0.5*sin(2*PI*4*t)':eval=frame",
                                      "-ac", "2", "-c:a", "aac", "-b:a", "128k", file.string()});
    return file;
}


double secondsOf(const std::function<void()> &work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void decodeOneHourOfM4a(benchmark::State &state)
{
    const vesk::testing::TemporaryFolder folder;
    const fs::path file = hourOfM4a(folder.path());
    double ours = 0, ffmpeg = 0;
    for (auto _ : state) {
        ours += secondsOf([&] { benchmark::DoNotOptimize(vesk::AudioFileProcessor::decode(file)); });
        ffmpeg += secondsOf([&] {
            vesk::testing::runTool("ffmpeg", {"-nostdin", "-loglevel", "error", "-i", file.string(), "-ac", "1", "-ar",
                                              "16000", "-f", "f32le", "-y", "/dev/null"});
        });
    }
    // The decoder's peak memory, alone in a process of its own.
    const auto child = vesk::testing::runProcess("/proc/self/exe", {"--decode-peak-memory", file.string()});
    state.counters["ours_s"] = ours / double(state.iterations());
    state.counters["ffmpeg_s"] = ffmpeg / double(state.iterations());
    state.counters["ratio"] = ours / ffmpeg;
    state.counters["peak_MB"] = std::stod(child.standardOutput.empty() ? "0" : child.standardOutput);
}

void diarizeOneHourOfSpeech(benchmark::State &state)
{
    const std::vector<float> speech = vesk::testing::hourOfTwoVoices();
    std::size_t speakers = 0;
    for (auto _ : state) {
        vesk::CepstralDiarizer diarizer;
        diarizer.prepare();
        const auto segments = diarizer.process(speech, {});
        std::set<std::string> ids;
        for (const auto &segment : segments)
            ids.insert(segment.speakerId);
        speakers = ids.size();
    }
    state.counters["speakers"] = double(speakers);
}

/// A figure of this process's memory ("VmRSS", "VmHWM") in MB.
double memoryMb(const std::string &field)
{
    return double(bench::statusKilobytes(field)) / 1024.0;
}

/// The diarizer's peak memory beyond the samples, alone in a process of its own: the peak is
/// reset once the samples are made, so only what the diarizer adds counts.
int diarizerPeakMemory(double hours)
{
    const std::vector<float> samples = vesk::testing::shortPhrases(hours * 3600, 7);
    bench::resetPeakMemory();
    const double before = memoryMb("VmRSS");
    vesk::CepstralDiarizer diarizer;
    diarizer.prepare();
    const auto segments = diarizer.process(samples, {});
    std::printf("%.1f %zu\n", memoryMb("VmHWM") - before, segments.size());
    return 0;
}

void diarizeHoursOfShortPhrases(benchmark::State &state)
{
    vesk::testing::ProcessResult child;
    for (auto _ : state)
        child = vesk::testing::runProcess("/proc/self/exe",
                                          {"--diarize-peak-memory", std::to_string(state.range(0))});
    double peak = 0, segments = 0;
    std::sscanf(child.standardOutput.c_str(), "%lf %lf", &peak, &segments);
    state.counters["peak_MB"] = peak;
    state.counters["segments"] = segments;
}

} // namespace

BENCHMARK(diarizeHoursOfShortPhrases)->Arg(1)->Arg(4)->Arg(8)->Arg(12)->Iterations(1)->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK(decodeOneHourOfM4a)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(diarizeOneHourOfSpeech)->Iterations(1)->Unit(benchmark::kSecond)->MeasureProcessCPUTime();

int main(int argc, char **argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--decode-peak-memory") == 0) {
        const std::vector<float> samples = vesk::AudioFileProcessor::decode(argv[2]);
        std::printf("%.1f\n", memoryMb("VmHWM"));
        return samples.empty() ? 1 : 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "--diarize-peak-memory") == 0)
        return diarizerPeakMemory(std::atof(argv[2]));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
