// Local recognition: 30 s of audio through WhisperContext (its worker thread, the progress and
// abort bridges) against a direct whisper_full call with the same model file, samples and
// parameters. The model has the smallest real shape with random weights, so the encoder and
// decoder do their full work; it recognises nothing. Run each in a process of its own:
//   build/bench/vesk_whisper_bench --benchmark_filter=Direct
//   build/bench/vesk_whisper_bench --benchmark_filter=Through
// (the two figures should be within 5 % of each other). In one process the first one leaves
// an OpenMP thread team behind whose spinning threads slow the second.
#include <atomic>
#include <cmath>
#include <random>
#include <thread>

#include <QCoreApplication>

#include <benchmark/benchmark.h>
#include <whisper.h>

#include "Transcription/WhisperContext.h"
#include "testing/TaskWait.h"
#include "testing/TemporaryFolder.h"
#include "testing/WhisperTestModels.h"

namespace {

struct Fixture {
    vesk::testing::TemporaryFolder folder;
    std::filesystem::path model = folder.path() / "random.bin";
    std::shared_ptr<const std::vector<float>> samples;

    Fixture()
    {
        vesk::testing::writeRandomWhisperModel(model);
        // A voice-band tone with noise, so the recogniser sees a signal rather than silence.
        std::vector<float> audio(30 * 16000);
        std::mt19937 random(7);
        std::normal_distribution<float> noise(0.0f, 0.05f);
        for (std::size_t i = 0; i < audio.size(); ++i)
            audio[i] = 0.3f * std::sin(2.0f * 3.14159265f * 220.0f * float(i) / 16000.0f) + noise(random);
        samples = std::make_shared<const std::vector<float>>(std::move(audio));
    }
};

Fixture &fixture()
{
    static Fixture shared;
    return shared;
}

int processors()
{
    return int(std::max(1u, std::thread::hardware_concurrency()));
}

void DirectWhisperFull(benchmark::State &state)
{
    Fixture &f = fixture();
    whisper_context_params contextParams = whisper_context_default_params();
    contextParams.flash_attn = true;
    whisper_context *ctx = whisper_init_from_file_with_params(f.model.c_str(), contextParams);
    if (!ctx) {
        state.SkipWithError("the model did not load");
        return;
    }
    const std::optional<std::string> language("en");
    const whisper_full_params params = vesk::WhisperContext::recognitionParams(language, std::nullopt, processors());
    for (auto _ : state) {
        if (whisper_full(ctx, params, f.samples->data(), int(f.samples->size())) != 0)
            state.SkipWithError("whisper_full failed");
    }
    state.counters["threads"] = params.n_threads;
    whisper_free(ctx);
}

void ThroughWhisperContext(benchmark::State &state)
{
    Fixture &f = fixture();
    const auto context = vesk::testing::waitForTask(vesk::WhisperContext::create(f.model.string()));
    if (!context) {
        state.SkipWithError("the model did not load");
        return;
    }
    std::atomic<int> progress = 0;
    for (auto _ : state) {
        const auto recognised = vesk::testing::waitForTask(context->transcribeSegments(
            f.samples, "en", std::nullopt, [&](int percent) { progress = percent; }, [] { return false; }));
        if (recognised.end != vesk::WhisperContext::Recognition::End::finished)
            state.SkipWithError("recognition gave nothing");
    }
    state.counters["threads"] = vesk::WhisperContext::threadCount(processors());
    vesk::testing::waitForTask(context->release());
}

BENCHMARK(DirectWhisperFull)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);
BENCHMARK(ThroughWhisperContext)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
