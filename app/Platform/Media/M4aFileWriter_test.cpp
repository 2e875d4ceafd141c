/*
 * Writes sine tones through the real encoder into a temporary folder and reads the files back,
 * checking format, length and loudness. AAC is lossy and works in whole frames, so lengths and
 * amplitudes are compared with a tolerance. The last test kills a child process in the middle of a
 * recording to check that the fragments already written still play.
 */
#include "Platform/Media/M4aFileWriter.h"

#include <csignal>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include "Platform/Media/MediaDuration.h"
#include "Platform/Media/MediaError.h"
#include "testing/AudioTestSignals.h"
#include "testing/TemporaryFolder.h"

namespace vesk::media {
namespace {

constexpr std::size_t oneSecond = 48000;

// Chunks of 1000 or 480 samples do not line up with the encoder's frames, so frames span several
// writes. The last chunk may be shorter: 96100 samples in chunks of 4096 end with one of 1892.
void writeInChunks(AudioFileWriter &writer, const std::vector<float> &samples, std::size_t chunk)
{
    for (std::size_t at = 0; at < samples.size(); at += chunk)
        writer.write(samples.data() + at, std::min(chunk, samples.size() - at));
}

class M4aFileWriterTest : public ::testing::Test {
protected:
    void SetUp() override { av_log_set_level(AV_LOG_ERROR); }
    vesk::testing::TemporaryFolder folder;
    // Declared after `folder`, because members are initialized in that order.
    std::filesystem::path file = folder.path() / "Meeting-2025-03-03-090507.m4a";
};

TEST_F(M4aFileWriterTest, WritesAacMonoAt48kHzAnd128kbps)
{
    {
        M4aFileWriter writer(file);
        writeInChunks(writer, vesk::testing::sine(1000, 0.5, 3 * oneSecond), 1000);
        // Closed explicitly, so that a failure throws here instead of only being logged by the
        // destructor.
        writer.close();
    }
    AVFormatContext *format = nullptr;
    ASSERT_EQ(avformat_open_input(&format, file.c_str(), nullptr, nullptr), 0);
    ASSERT_GE(avformat_find_stream_info(format, nullptr), 0);
    ASSERT_EQ(format->nb_streams, 1u);
    const AVCodecParameters *codec = format->streams[0]->codecpar;
    EXPECT_EQ(codec->codec_id, AV_CODEC_ID_AAC);
    EXPECT_EQ(codec->sample_rate, 48000);
    EXPECT_EQ(codec->ch_layout.nb_channels, 1);
    EXPECT_NEAR(double(codec->bit_rate), 128000, 16000);
    // FFmpeg names this demuxer with a comma-separated list, of which "m4a" is one entry.
    EXPECT_NE(std::string(format->iformat->name).find("m4a"), std::string::npos);
    avformat_close_input(&format);
}

TEST_F(M4aFileWriterTest, DecodesToWhatWasWritten)
{
    {
        M4aFileWriter writer(file);
        writeInChunks(writer, vesk::testing::sine(1000, 0.5, 3 * oneSecond), 480);
        writer.close();
    }
    const std::vector<float> decoded = vesk::testing::decodeAudioFile(file);
    // Allows two AAC frames of 1024 samples for the encoder's delay and the padding of the last
    // frame.
    EXPECT_NEAR(double(decoded.size()), 3.0 * oneSecond, 2048);
    // Measures a tenth of a second, 100 whole periods of the tone, from one second in and so clear
    // of the encoder's start.
    EXPECT_NEAR(vesk::testing::toneAmplitude(decoded.data() + oneSecond, 4800, 1000), 0.5, 0.03);
    EXPECT_NEAR(double(mediaDurationMs(file)), 3000, 30);
}

TEST_F(M4aFileWriterTest, DestroyingTheWriterClosesTheFile)
{
    {
        // The 100 extra samples make 96100, which is 93 full frames and 868 samples that only
        // closing encodes.
        M4aFileWriter writer(file);
        writeInChunks(writer, vesk::testing::sine(440, 0.25, 2 * oneSecond + 100), 4096);
    }
    EXPECT_NEAR(double(vesk::testing::decodeAudioFile(file).size()), 2.0 * oneSecond, 2048);
}

TEST_F(M4aFileWriterTest, CloseTwiceIsHarmlessAndWritingAfterCloseFails)
{
    M4aFileWriter writer(file);
    writeInChunks(writer, vesk::testing::sine(440, 0.25, oneSecond), 1024);
    writer.close();
    EXPECT_NO_THROW(writer.close());
    const float sample = 0;
    EXPECT_THROW(writer.write(&sample, 1), MediaError);
}

TEST_F(M4aFileWriterTest, FileInMissingFolderCannotBeCreated)
{
    EXPECT_THROW(M4aFileWriter(folder.path() / "missing" / "a.m4a"), MediaError);
}

// The child reports through the pipe once its writes have returned, then waits to be killed.
// SIGKILL runs no destructor, so neither the pending samples nor the trailer are written.
TEST_F(M4aFileWriterTest, KilledWriterLeavesPlayableFile)
{
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(ready[0]);
        M4aFileWriter writer(file);
        writeInChunks(writer, vesk::testing::sine(1000, 0.5, 3 * oneSecond + oneSecond / 2), 1024);
        const char done = 1;
        (void)!::write(ready[1], &done, 1);
        // Returning would destroy the writer, which closes the file, and run on into the test
        // runner's code in the child.
        for (;;)
            pause();
    }
    // With the parent's copy of the write end closed, `read` returns 0 instead of blocking if the
    // child dies early.
    close(ready[1]);
    char done = 0;
    ASSERT_EQ(read(ready[0], &done, 1), 1);
    close(ready[0]);
    ASSERT_EQ(kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));

    // Whole fragments of one second each reached the disk; the one being filled is lost.
    const std::vector<float> decoded = vesk::testing::decodeAudioFile(file);
    EXPECT_GE(decoded.size(), 3 * oneSecond - 2048);
    // Looks into the third second, the last that is sure to be a whole fragment.
    EXPECT_NEAR(vesk::testing::toneAmplitude(decoded.data() + 2 * oneSecond, 4800, 1000), 0.5, 0.03);
    EXPECT_GE(mediaDurationMs(file), 2900);
}

} // namespace
} // namespace vesk::media
