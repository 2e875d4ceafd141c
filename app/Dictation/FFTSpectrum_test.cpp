/*
 * Feeds synthetic sines and silence to the meter and checks band edges, levels, peak and framing.
 * Each case builds its own meter, because the peak and the waiting samples would otherwise leak
 * from one case into the next.
 */
#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "Dictation/FFTSpectrum.h"

using namespace vesk;

namespace {

/// A sine as the recorder's 16 kHz samples.
std::vector<std::int16_t> tone(double frequency, double amplitude, std::size_t count)
{
    // The cast truncates towards zero, so a very quiet tone is coarse: at amplitude 0.0005 it has
    // only about 16 steps. Amplitudes up to 1 fit the type.
    std::vector<std::int16_t> out(count);
    for (std::size_t i = 0; i < count; ++i)
        out[i] = std::int16_t(amplitude * 32767 * std::sin(2 * std::numbers::pi * frequency * double(i) / 16000));
    return out;
}

} // namespace

TEST(FFTSpectrum, BandEdges)
{
    FFTSpectrum meter(10);
    EXPECT_EQ(meter.bandEdges(), (std::vector<int>{3, 5, 7, 11, 17, 26, 39, 61, 93, 143, 220}));
}

TEST(FFTSpectrum, Levels)
{
    struct Case {
        const char *name;
        double frequency;
        double amplitude;
        int band;  // where the tone shows
    };
    // A bin is 31.25 Hz wide, so 1 kHz is bin 32, in band 5 (26 to 38), and 4 kHz is bin 128, in
    // band 8 (93 to 142). Band -1 marks silence.
    const Case cases[] = {
        {"silence", 1000, 0, -1},
        {"loud 1 kHz tone", 1000, 0.5, 5},
        {"quiet 1 kHz tone", 1000, 0.0005, 5},
        {"loud 4 kHz tone", 4000, 0.5, 8},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FFTSpectrum meter(10);
        // Four whole frames, so no sample is left waiting.
        ASSERT_TRUE(meter.feed(tone(c.frequency, c.amplitude, 512 * 4)));
        const std::vector<float> &levels = meter.bands();
        for (float level : levels)
            EXPECT_TRUE(level >= 0 && level <= 1) << level;
        if (c.band < 0) {
            EXPECT_EQ(levels, std::vector<float>(10, 0.0f));
            EXPECT_EQ(meter.peak(), 1.0f);
            continue;
        }
        EXPECT_EQ(std::max_element(levels.begin(), levels.end()) - levels.begin(), c.band);
        if (c.amplitude >= 0.1) {
            // Both loud tones repeat within a frame, so all four frames are alike and the peak is
            // the loudest band itself, which gives exactly 1.
            EXPECT_EQ(levels[c.band], 1.0f);
            EXPECT_GT(meter.peak(), 1.0f);
        } else {
            // Never normalised up: twice the amplitude reads 2^0.43 times the level.
            EXPECT_EQ(meter.peak(), 1.0f);
            EXPECT_GT(levels[c.band], 0.0f);
            EXPECT_LT(levels[c.band], 1.0f);
            FFTSpectrum louder(10);
            louder.feed(tone(c.frequency, 2 * c.amplitude, 512 * 4));
            // Below the peak's floor the divisor stays 1, so only the power shapes the ratio,
            // about 1.347. The tolerance absorbs the truncated samples.
            EXPECT_NEAR(louder.bands()[c.band] / levels[c.band], std::pow(2.0f, 0.43f), 0.01f);
        }
    }
}

// Frames of 512 span buffers; the peak falls by 0.853 a frame; reset starts over.
TEST(FFTSpectrum, FramesPeakAndReset)
{
    FFTSpectrum meter(10);
    ASSERT_TRUE(meter.feed(tone(1000, 0.5, 512)));
    const float loudPeak = meter.peak();
    const std::vector<std::int16_t> silence(170, 0);
    // Three buffers make 510 samples, two short of a frame.
    EXPECT_FALSE(meter.feed(silence));
    EXPECT_FALSE(meter.feed(silence));
    EXPECT_FALSE(meter.feed(silence));
    EXPECT_TRUE(meter.feed(silence));  // 680 samples: the frame completed, 168 wait
    EXPECT_EQ(meter.peak(), std::max(1.0f, loudPeak * 0.853f));
    EXPECT_EQ(meter.bands(), std::vector<float>(10, 0.0f));
    meter.reset();
    EXPECT_EQ(meter.peak(), 1.0f);
    // 168 + 343 = 511, so only the last single sample completes a frame. Had reset() kept the 168
    // waiting samples, the second call would already have completed one.
    EXPECT_FALSE(meter.feed(std::vector<std::int16_t>(168, 0)));
    EXPECT_FALSE(meter.feed(std::vector<std::int16_t>(343, 0)));
    EXPECT_TRUE(meter.feed(std::vector<std::int16_t>(1, 0)));
}
