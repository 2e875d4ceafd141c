#include "Platform/Media/AudioFileDecoder.h"

#include <fstream>

#include <gtest/gtest.h>

#include "testing/AudioTestSignals.h"
#include "testing/MediaFixtures.h"
#include "testing/TemporaryFolder.h"

using namespace vesk;
using vesk::media::AudioDecodeError;
using vesk::media::decodeAudioFile;
using vesk::testing::runTool;

namespace {

constexpr int rate = 16000;

class AudioFileDecoderTest : public ::testing::Test {
protected:
    vesk::testing::TemporaryFolder folder;

    std::filesystem::path path(const std::string &name) const { return folder.path() / name; }

    /// Makes a file with ffmpeg from lavfi sources; `arguments` go between the inputs and the output.
    std::filesystem::path make(const std::string &name, const std::vector<std::string> &arguments)
    {
        std::vector<std::string> all{"-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
        all.insert(all.end(), arguments.begin(), arguments.end());
        all.push_back(path(name).string());
        runTool("ffmpeg", all);
        return path(name);
    }

    static double toneAt(const std::vector<float> &samples, double frequency)
    {
        // The middle second, away from the resampler's edges.
        const std::size_t start = samples.size() / 2 - rate / 2;
        return vesk::testing::toneAmplitude(samples.data() + start, rate, frequency, rate);
    }
};

AudioDecodeError::Kind failureKind(const std::filesystem::path &file)
{
    try {
        decodeAudioFile(file, rate);
    } catch (const AudioDecodeError &error) {
        return error.kind();
    }
    ADD_FAILURE() << file << " decoded";
    return AudioDecodeError::Kind::read;
}

} // namespace

TEST_F(AudioFileDecoderTest, ResamplesToTheOutputRateWithTheToneKept)
{
    struct Case {
        const char *name;
        std::vector<std::string> arguments;
        double seconds;
        double slackSeconds;
    };
    const std::vector<Case> cases{
        {"mono48k.wav", {"-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=48000:duration=60"}, 60, 0},
        {"stereo44k.m4a",
         {"-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=44100:duration=5", "-ac", "2", "-c:a", "aac"},
         5, 0.05},
        {"mono8k.aiff", {"-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=8000:duration=3"}, 3, 0},
        {"mono16k.wav", {"-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=16000:duration=2"}, 2, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<float> samples = decodeAudioFile(make(c.name, c.arguments), rate);
        // AAC pads its last frame; everything else comes out to within the resampler's rounding.
        EXPECT_NEAR(double(samples.size()), c.seconds * rate, c.slackSeconds * rate + 2);
        EXPECT_GT(toneAt(samples, 1000), 0.05);
        EXPECT_LT(toneAt(samples, 3000), 0.01);
    }
}

TEST_F(AudioFileDecoderTest, ChoosesTheAudioOfAVideoAndTheDefaultOfTwoAudioStreams)
{
    const auto video = make("tone.mp4", {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=3", "-f", "lavfi",
                                         "-i", "sine=frequency=440:sample_rate=48000:duration=3", "-c:v", "mpeg4",
                                         "-c:a", "aac", "-shortest"});
    const std::vector<float> tone = decodeAudioFile(video, rate);
    EXPECT_NEAR(double(tone.size()), 3.0 * rate, 0.05 * rate);
    EXPECT_GT(toneAt(tone, 440), 0.05);

    // The second audio stream is the file's default one; the first is there too, and first.
    const auto twoStreams = make(
        "two.mov", {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=3", "-f", "lavfi", "-i",
                    "sine=frequency=440:sample_rate=48000:duration=3", "-f", "lavfi", "-i",
                    "sine=frequency=1500:sample_rate=48000:duration=3", "-map", "0", "-map", "1", "-map", "2",
                    "-c:v", "mpeg4", "-c:a", "aac", "-disposition:a:0", "0", "-disposition:a:1", "default"});
    const std::vector<float> chosen = decodeAudioFile(twoStreams, rate);
    EXPECT_GT(toneAt(chosen, 1500), 0.05);
    EXPECT_LT(toneAt(chosen, 440), 0.01);
}

TEST_F(AudioFileDecoderTest, MixesChannelsIntoOne)
{
    // 600 Hz only on the left, 900 Hz only on the right: both are heard in the one channel.
    const auto file = make("split.wav", {"-f", "lavfi", "-i", "sine=frequency=600:sample_rate=48000:duration=2", "-f",
                                         "lavfi", "-i", "sine=frequency=900:sample_rate=48000:duration=2",
                                         "-filter_complex", "[0:a][1:a]join=inputs=2:channel_layout=stereo"});
    const std::vector<float> samples = decodeAudioFile(file, rate);
    EXPECT_GT(toneAt(samples, 600), 0.05);
    EXPECT_NEAR(toneAt(samples, 600), toneAt(samples, 900), 0.01);
}

TEST_F(AudioFileDecoderTest, AnEmptyStreamGivesNoSamples)
{
    vesk::testing::writeFloatWav(path("empty.wav"), {}, 48000);
    EXPECT_TRUE(decodeAudioFile(path("empty.wav"), rate).empty());
}

// The limit holds while decoding, whatever the header says: the decoding stops as soon as the
// result would hold more, and a stream within it decodes whole.
TEST_F(AudioFileDecoderTest, DecodingStopsAtTheLimit)
{
    const auto threeSeconds = make("three.m4a", {"-f", "lavfi", "-i", "sine=f=440:d=3:r=48000", "-c:a", "aac"});
    try {
        decodeAudioFile(threeSeconds, rate, {}, 2 * rate);
        ADD_FAILURE() << "decoded past the limit";
    } catch (const AudioDecodeError &error) {
        EXPECT_EQ(error.kind(), AudioDecodeError::Kind::tooLong);
    }
    int packets = 0;
    EXPECT_THROW(decodeAudioFile(threeSeconds, rate, [&] { ++packets; }, rate), AudioDecodeError);
    EXPECT_LT(packets, 100) << "stopped about a second in, not at the end (about 140 packets)";
    const std::vector<float> whole = decodeAudioFile(threeSeconds, rate, {}, 4 * rate);
    EXPECT_NEAR(double(whole.size()), 3.0 * rate, 2048);
    EXPECT_LE(whole.capacity(), std::size_t(4 * rate));
}

// The limit counts the samples the stream gives, not the resampler's estimate of what it might:
// a stream exactly as long as the limit decodes whole, one sample more is refused with the
// limit named.
TEST_F(AudioFileDecoderTest, AStreamAsLongAsTheLimitDecodes)
{
    for (const int sourceRate : {48000, 44100, 16000}) {
        SCOPED_TRACE(sourceRate);
        const auto file = make("ten-" + std::to_string(sourceRate) + ".wav",
                               {"-f", "lavfi", "-i", "sine=f=440:d=10:r=" + std::to_string(sourceRate)});
        const std::vector<float> whole = decodeAudioFile(file, rate);
        ASSERT_NEAR(double(whole.size()), 10.0 * rate, 2);
        EXPECT_EQ(decodeAudioFile(file, rate, {}, whole.size()), whole);
        try {
            decodeAudioFile(file, rate, {}, whole.size() - 1);
            ADD_FAILURE() << "decoded past the limit";
        } catch (const AudioDecodeError &error) {
            EXPECT_EQ(error.kind(), AudioDecodeError::Kind::tooLong);
            EXPECT_EQ(std::string(error.what()), "more than " + std::to_string(whole.size() - 1) + " samples");
        }
    }
}

TEST_F(AudioFileDecoderTest, FilesWithoutReadableAudioFailToOpen)
{
    std::ofstream(path("notes.wav")) << "These are meeting notes, not audio.\n";
    const auto silentVideo =
        make("silent.mp4", {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=1", "-c:v", "mpeg4"});
    for (const auto &file : {path("notes.wav"), silentVideo, path("missing.m4a")}) {
        SCOPED_TRACE(file.filename().string());
        EXPECT_EQ(failureKind(file), AudioDecodeError::Kind::open);
    }
}
