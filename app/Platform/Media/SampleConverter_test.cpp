/*
 * Checks the converter with a generated tone and with constant channel values. The parameterized
 * test converts the same second of audio twice, once whole and once in chunks, and compares the
 * two results sample by sample, which fails if resampler state is lost between buffers. The
 * remaining tests cover channel averaging and the inputs that must throw.
 */
#include "Platform/Media/SampleConverter.h"

#include <algorithm>
#include <cmath>

#include <gtest/gtest.h>

#include "Platform/Media/MediaError.h"
#include "testing/AudioTestSignals.h"

namespace vesk::media {
namespace {

using platform::AudioFormat;
using platform::AudioPcmBuffer;

/// Frames [first, first + frames) of a 1 kHz tone at 0.5, the same on every channel.
AudioPcmBuffer toneBuffer(const AudioFormat &format, std::size_t first, std::size_t frames)
{
    // The tone is generated from frame 0 and its head skipped, so successive chunks continue in
    // phase as one unbroken signal.
    const auto tone = vesk::testing::sine(1000, 0.5, first + frames, format.sampleRate);
    AudioPcmBuffer buffer{format, static_cast<std::uint32_t>(frames), {}};
    buffer.samples.resize(frames * format.channelCount);
    for (std::size_t f = 0; f < frames; ++f)
        for (std::uint32_t c = 0; c < format.channelCount; ++c) {
            // Frame 3 of channel 1 in a stereo buffer of 1000 frames lies at 3 * 2 + 1 = 7 when
            // interleaved and at 1 * 1000 + 3 = 1003 when planar.
            const std::size_t at = format.interleaved ? f * format.channelCount + c : c * frames + f;
            buffer.samples[at] = tone[first + f];
        }
    return buffer;
}

// One input format and the number of frames handed over per call in the chunked run.
struct Case {
    AudioFormat format;
    std::size_t chunk;
};

// GoogleTest finds this overload by argument-dependent lookup and prints it when a case fails.
void PrintTo(const Case &c, std::ostream *out)
{
    *out << c.format.sampleRate << " Hz, " << c.format.channelCount << " channel(s), "
         << (c.format.interleaved ? "interleaved" : "planar") << ", chunks of " << c.chunk;
}

class SampleConverterTest : public ::testing::TestWithParam<Case> {};

TEST_P(SampleConverterTest, ConvertsToMono48kHzKeepingStateAcrossBuffers)
{
    const Case c = GetParam();
    const auto inputFrames = static_cast<std::size_t>(c.format.sampleRate);   // one second

    SampleConverter whole(c.format, 48000);
    const std::vector<float> once = whole.convert(toneBuffer(c.format, 0, inputFrames));

    SampleConverter pieces(c.format, 48000);
    std::vector<float> chunked;
    for (std::size_t at = 0; at < inputFrames; at += c.chunk) {
        // The last chunk may be shorter: with chunks of 1024, 48000 frames make 46 full ones and a
        // rest of 896.
        const auto part = pieces.convert(toneBuffer(c.format, at, std::min(c.chunk, inputFrames - at)));
        chunked.insert(chunked.end(), part.begin(), part.end());
    }

    // Only the resampler's look-ahead may be missing at the end.
    EXPECT_NEAR(double(chunked.size()), 48000, 64);
    EXPECT_NEAR(double(once.size()), 48000, 64);
    // Both runs may end a few samples short of the full second, so only the shared length is
    // compared.
    const std::size_t common = std::min(once.size(), chunked.size());
    double largest = 0;
    for (std::size_t i = 0; i < common; ++i)
        largest = std::max(largest, double(std::fabs(once[i] - chunked[i])));
    EXPECT_LT(largest, 1e-4);
    // The 4800 samples from the middle are 100 whole periods of the tone, well away from the
    // filter's start and end.
    EXPECT_NEAR(vesk::testing::toneAmplitude(chunked.data() + 24000, 4800, 1000), 0.5, 0.01);
}

INSTANTIATE_TEST_SUITE_P(Formats, SampleConverterTest,
                         ::testing::Values(Case{{48000, 1, true}, 480}, Case{{48000, 2, true}, 1024},
                                           Case{{44100, 2, true}, 441}, Case{{44100, 2, false}, 1000},
                                           Case{{16000, 1, true}, 333}, Case{{96000, 2, false}, 4096},
                                           Case{{44100, 1, false}, 4096}),
                         [](const ::testing::TestParamInfo<Case> &info) {
                             // GoogleTest allows only letters, digits and underscores here, for
                             // example "44100Hz_2ch_planar_chunk1000".
                             const Case &c = info.param;
                             return std::to_string(int(c.format.sampleRate)) + "Hz_" + std::to_string(c.format.channelCount)
                                    + (c.format.interleaved ? "ch_interleaved_" : "ch_planar_") + "chunk"
                                    + std::to_string(c.chunk);
                         });

TEST(SampleConverter, AveragesTheChannels)
{
    const AudioFormat stereo{48000, 2, true};
    // Equal rates need no resampling, so 480 frames go in and exactly 480 come out, each (0.6 +
    // 0.2) / 2 = 0.4.
    SampleConverter converter(stereo, 48000);
    AudioPcmBuffer buffer{stereo, 480, {}};
    for (int i = 0; i < 480; ++i) {
        buffer.samples.push_back(0.6f);
        buffer.samples.push_back(0.2f);
    }
    const auto out = converter.convert(buffer);
    ASSERT_EQ(out.size(), 480u);
    for (const float v : out)
        EXPECT_NEAR(v, 0.4f, 1e-6f);
}

TEST(SampleConverter, RefusesBuffersOfAnotherFormatAndImpossibleFormats)
{
    SampleConverter converter({44100, 2, true}, 48000);
    // Only the channel count differs from the converter's input, which is enough to be refused.
    const AudioPcmBuffer mono{{44100, 1, true}, 1, {0.f}};
    EXPECT_THROW(converter.convert(mono), MediaError);
    EXPECT_THROW(SampleConverter({0, 1, true}, 48000), MediaError);
    EXPECT_THROW(SampleConverter({48000, 0, true}, 48000), MediaError);
    EXPECT_THROW(SampleConverter({std::nan(""), 1, true}, 48000), MediaError);
}

} // namespace
} // namespace vesk::media
