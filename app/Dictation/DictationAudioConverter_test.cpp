#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "Dictation/DictationAudioConverter.h"

using namespace vesk;

namespace {

constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();
constexpr float infinity = std::numeric_limits<float>::infinity();

/// Converts interleaved frames in buffers of `framesPerBuffer`; `counts` gets each buffer's yield.
std::vector<std::int16_t> convertAll(DictationAudioConverter &converter, const std::vector<float> &interleaved,
                                     std::uint32_t channels, std::uint32_t framesPerBuffer,
                                     std::vector<std::size_t> *counts = nullptr)
{
    std::vector<std::int16_t> out;
    const auto frames = std::uint32_t(interleaved.size() / channels);
    for (std::uint32_t at = 0; at < frames; at += framesPerBuffer) {
        const std::uint32_t n = std::min(framesPerBuffer, frames - at);
        const auto samples = converter.convert(interleaved.data() + std::size_t(at) * channels, n);
        out.insert(out.end(), samples.begin(), samples.end());
        if (counts)
            counts->push_back(samples.size());
    }
    return out;
}

} // namespace

// A 16 kHz mono device is copied sample for sample: times the gain and 32767, clamped,
// truncated toward zero.
TEST(DictationAudioConverter, ScalesClampsAndTruncates)
{
    struct Case {
        const char *name;
        float value;
        float gain;
        int expected;
    };
    const Case cases[] = {
        {"half", 0.5f, 1.0f, 16383},
        {"negative quarter", -0.25f, 1.0f, -8191},
        {"full scale", 1.0f, 1.0f, 32767},
        {"negative full scale", -1.0f, 1.0f, -32767},
        {"gain 5 clips up", 0.5f, 5.0f, 32767},
        {"gain 5 clips down", -0.5f, 5.0f, -32768},
        {"gain 5 in range", 0.1f, 5.0f, 16383},
        {"gain below 1 counts as 1", 0.5f, 0.5f, 16383},
        {"not a number is silence", notANumber, 5.0f, 0},
        {"infinity", infinity, 1.0f, 32767},
        {"negative infinity", -infinity, 1.0f, -32768},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DictationAudioConverter converter(16000, 1, c.gain, 4096);
        const float samples[] = {0.0f, c.value};
        const auto out = converter.convert(samples, 2);
        ASSERT_EQ(out.size(), 2u);
        EXPECT_EQ(out[0], 0);
        EXPECT_EQ(out[1], c.expected);
    }
}

// 48 kHz stereo: every third frame, the channels averaged before the gain; the position
// carries over from buffer to buffer, so nothing is lost where buffers meet.
TEST(DictationAudioConverter, Stereo48kHzKeepsEverySample)
{
    const std::uint32_t frames = 512 * 30;
    std::vector<float> interleaved(2 * frames);
    for (std::uint32_t i = 0; i < frames; ++i) {
        interleaved[2 * i] = float(i % 3000) / 6000.0f;       // left: a ramp
        interleaved[2 * i + 1] = -float(i % 3000) / 12000.0f; // right: minus half of it
    }
    DictationAudioConverter converter(48000, 2, 2.0f, 4096);
    std::vector<std::size_t> counts;
    const auto out = convertAll(converter, interleaved, 2, 512, &counts);
    ASSERT_EQ(out.size(), std::size_t(frames / 3));
    EXPECT_EQ(counts[0], 171u);
    EXPECT_EQ(counts[1], 171u);
    EXPECT_EQ(counts[2], 170u);
    for (std::size_t j = 0; j < out.size(); ++j) {
        const float source = float((3 * j) % 3000);
        const float mono = (source / 6000.0f - source / 12000.0f) / 2;
        ASSERT_EQ(out[j], std::int16_t(mono * (2.0f * 32767.0f))) << j;
    }
}

// 44.1 kHz: linear interpolation across buffer seams; one second gives 16000 samples.
TEST(DictationAudioConverter, Rate44100InterpolatesAcrossBuffers)
{
    const std::uint32_t frames = 44100;
    std::vector<float> ramp(frames);
    for (std::uint32_t i = 0; i < frames; ++i)
        ramp[i] = float(i) / frames;
    DictationAudioConverter converter(44100, 1, 1.0f, 4096);
    const auto out = convertAll(converter, ramp, 1, 441);
    EXPECT_NEAR(double(out.size()), 16000, 1);
    for (std::size_t j = 0; j < out.size(); ++j)
        ASSERT_NEAR(out[j], (double(j) * 44100 / 16000) / frames * 32767, 1.5) << j;
}

// Buffers of one frame: most give nothing, yet the recording keeps its length.
TEST(DictationAudioConverter, OneFrameBuffers)
{
    DictationAudioConverter converter(44100, 1, 1.0f, 4096);
    const float frame = 0.25f;
    EXPECT_EQ(converter.convert(&frame, 1).size(), 1u);
    EXPECT_EQ(converter.convert(&frame, 1).size(), 0u);
    std::size_t total = 1;
    for (int i = 1; i < 44100; ++i)
        total += converter.convert(&frame, 1).size();
    EXPECT_NEAR(double(total), 16000, 1);
    EXPECT_EQ(converter.convert(nullptr, 0).size(), 0u);
}
