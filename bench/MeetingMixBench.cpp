// The per-buffer work of a meeting recording, offline: echo cancellation of the microphone
// against the system audio, the mix with gains and clamping, and AAC encoding into an
// .m4a file. One iteration is one hour of 48 kHz mono audio in 1024-sample buffers.
#include <algorithm>
#include <filesystem>
#include <vector>

#include <benchmark/benchmark.h>

extern "C" {
#include <libavutil/log.h>
}

#include "Platform/Media/M4aFileWriter.h"
#include "Recording/EchoCanceller.h"
#include "testing/AudioTestSignals.h"
#include "testing/TemporaryFolder.h"

namespace {

void meetingMixOneHour(benchmark::State &state)
{
    av_log_set_level(AV_LOG_ERROR);
    constexpr std::size_t rate = 48000, buffer = 1024, hour = 3600 * rate;
    // Ten seconds of signal, repeated: the far end and the microphone hearing it plus a talker.
    const std::vector<float> far = vesk::testing::speechLike(10 * rate, 1);
    const std::vector<float> talker = vesk::testing::speechLike(10 * rate, 2);
    std::vector<float> mic(far.size(), 0.0f);
    for (std::size_t i = 2400; i < mic.size(); ++i)
        mic[i] = 0.4f * far[i - 2400] + 0.5f * talker[i];
    const vesk::testing::TemporaryFolder folder;
    const std::filesystem::path file = folder.path() / "meeting.m4a";
    const float micGain = 5.0f, systemGain = 1.0f;

    for (auto _ : state) {
        vesk::EchoCanceller canceller(48000);
        vesk::media::M4aFileWriter writer(file);
        std::vector<float> block(buffer), out(buffer);
        for (std::size_t at = 0; at < hour; at += buffer) {
            const std::size_t offset = at % (far.size() - buffer);
            std::copy_n(mic.begin() + std::ptrdiff_t(offset), buffer, block.begin());
            const float *system = far.data() + offset;
            canceller.cancelEcho(block.data(), system, int(buffer));
            for (std::size_t i = 0; i < buffer; ++i) {
                const float v = system[i] * systemGain + block[i] * micGain;
                out[i] = v > 1.0f ? 1.0f : std::max(v, -1.0f);
            }
            writer.write(out.data(), buffer);
        }
        writer.close();
    }
    state.counters["audio_seconds"] = benchmark::Counter(double(hour / rate) * double(state.iterations()));
    state.counters["times_real_time"] =
        benchmark::Counter(double(hour / rate) * double(state.iterations()), benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK(meetingMixOneHour)->Iterations(1)->Unit(benchmark::kSecond)->MeasureProcessCPUTime();

BENCHMARK_MAIN();
