/*
 * Checks measured durations against files whose length is known: WAV files built byte by byte,
 * where the exact millisecond is expected, and an encoded M4A file, where a tolerance allows for
 * whole AAC frames. Files without usable audio must throw.
 */
#include "Platform/Media/MediaDuration.h"

#include <cstdint>
#include <fstream>

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/log.h>
}

#include "Platform/Media/M4aFileWriter.h"
#include "Platform/Media/MediaError.h"
#include "testing/AudioTestSignals.h"
#include "testing/TemporaryFolder.h"

namespace vesk::media {
namespace {

// Writes a mono 16-bit PCM file. Integers go out in the machine's byte order, which has to be
// little-endian, as WAV requires.
void writeWav16(const std::filesystem::path &path, std::uint32_t rate, std::uint32_t frames)
{
    std::ofstream out(path, std::ios::binary);
    auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char *>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char *>(&v), 2); };
    out.write("RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 4 for "WAVE", 24 for the format chunk and 8
    // for the data chunk's header make 36, plus two bytes a sample.
    u32(36 + frames * 2);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(1);
    u32(rate);
    u32(rate * 2);
    u16(2);
    u16(16);
    out.write("data", 4);
    u32(frames * 2);
    for (std::uint32_t i = 0; i < frames; ++i)
        u16(static_cast<std::uint16_t>((i * 37) & 0x3fff));
}

class MediaDurationTest : public ::testing::Test {
protected:
    // The unreadable files below would otherwise fill the test output with FFmpeg's messages.
    void SetUp() override { av_log_set_level(AV_LOG_QUIET); }
    vesk::testing::TemporaryFolder folder;
};

TEST_F(MediaDurationTest, WavDurationIsFramesOverRate)
{
    struct Case {
        std::uint32_t rate, frames;
        std::int64_t ms;
    };
    // 24008 frames at 16000 Hz last 1500.5 ms and are truncated to 1500. A single frame at 8000 Hz
    // lasts 0.125 ms: the result is 0, but not an error.
    for (const Case c : {Case{16000, 16000, 1000}, Case{16000, 24008, 1500}, Case{44100, 44100 * 2 + 441, 2010},
                         Case{8000, 1, 0}}) {
        const auto path = folder.path() / ("a" + std::to_string(c.rate) + "-" + std::to_string(c.frames) + ".wav");
        writeWav16(path, c.rate, c.frames);
        EXPECT_EQ(mediaDurationMs(path), c.ms) << c.rate << " " << c.frames;
    }
}

TEST_F(MediaDurationTest, M4aDurationMatchesWhatWasWritten)
{
    const auto path = folder.path() / "a.m4a";
    {
        M4aFileWriter writer(path);
        // 120000 samples, 2.5 seconds; the end of the scope closes the file before it is measured.
        const auto tone = vesk::testing::sine(440, 0.3, 48000 * 5 / 2);
        writer.write(tone.data(), tone.size());
    }
    EXPECT_NEAR(double(mediaDurationMs(path)), 2500, 30);
}

TEST_F(MediaDurationTest, UnreadableFilesFail)
{
    const auto text = folder.path() / "notes.m4a";
    std::ofstream(text) << "this is not audio at all";
    const auto empty = folder.path() / "empty.wav";
    // A well-formed header with no samples behind it, so there is no positive duration to report.
    writeWav16(empty, 16000, 0);
    for (const auto &path : {folder.path() / "missing.m4a", text, empty})
        EXPECT_THROW(mediaDurationMs(path), MediaError) << path;
}

} // namespace
} // namespace vesk::media
