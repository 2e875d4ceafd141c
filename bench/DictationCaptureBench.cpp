// The per-buffer work of a dictation on the capture thread, offline: conversion of 48 kHz
// stereo to 16 kHz mono 16-bit with the gain, and the level meter. One iteration is one minute
// of audio in 10 ms buffers (480 frames), the size the PulseAudio capture delivers.
#include <vector>

#include <benchmark/benchmark.h>

#include "Dictation/DictationAudioConverter.h"
#include "Dictation/FFTSpectrum.h"
#include "testing/AudioTestSignals.h"

namespace {

void dictationCaptureOneMinute(benchmark::State &state)
{
    constexpr std::size_t rate = 48000, buffer = 480, minute = 60 * rate;
    const std::vector<float> speech = vesk::testing::speechLike(10 * rate, 1);
    std::vector<float> stereo(2 * speech.size());
    for (std::size_t i = 0; i < speech.size(); ++i)
        stereo[2 * i] = stereo[2 * i + 1] = speech[i];

    for (auto _ : state) {
        vesk::DictationAudioConverter converter(rate, 2, 5.0f, 4096);
        vesk::FFTSpectrum meter(10);
        std::size_t frames = 0;
        for (std::size_t at = 0; at < minute; at += buffer) {
            const std::size_t offset = at % (speech.size() - buffer);
            const auto samples = converter.convert(stereo.data() + 2 * offset, buffer);
            frames += meter.feed(samples);
            benchmark::DoNotOptimize(samples.data());
        }
        benchmark::DoNotOptimize(frames);
    }
    state.counters["realtime_factor"] = benchmark::Counter(60.0 * double(state.iterations()), benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK(dictationCaptureOneMinute)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
