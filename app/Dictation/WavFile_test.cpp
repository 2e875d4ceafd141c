/*
 * Tests the WAV header, writer, reader and repair against real files in a temporary folder. The
 * header is first checked byte by byte against literal values; later tests then use wavHeader
 * itself to build their input and expected bytes. Files are read back raw through fileBytes, so
 * that the writer and the repair are not judged by the project's own reader alone.
 */
#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "Dictation/WavFile.h"
#include "testing/TemporaryFolder.h"

using namespace vesk;

namespace {

QByteArray fileBytes(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return QByteArray::fromStdString(std::string(std::istreambuf_iterator<char>(in), {}));
}

} // namespace

TEST(WavFile, HeaderBytes)
{
    struct Field {
        int offset;
        QByteArray bytes;
    };
    // Spelled out in little-endian order: 4800 samples are 9600 bytes, 0x2580, stored as 80 25,
    // and the RIFF size is 9636, 0x25a4, stored as a4 25. The explicit lengths keep the zero
    // bytes, at which a plain string literal would end.
    const Field fields[] = {
        {0, QByteArray("RIFF")},
        {4, QByteArray("\xa4\x25\x00\x00", 4)},  // 36 + 9600
        {8, QByteArray("WAVEfmt ")},
        {16, QByteArray("\x10\x00\x00\x00\x01\x00\x01\x00", 8)},  // 16 bytes of format, PCM, mono
        {24, QByteArray("\x80\x3e\x00\x00", 4)},                  // 16000 a second
        {28, QByteArray("\x00\x7d\x00\x00", 4)},                  // 32000 bytes a second
        {32, QByteArray("\x02\x00\x10\x00", 4)},                  // frames of 2 bytes, 16 bits
        {36, QByteArray("data")},
        {40, QByteArray("\x80\x25\x00\x00", 4)},  // 9600
    };
    const QByteArray header = wavHeader(4800, 16000);
    ASSERT_EQ(header.size(), 44);
    for (const Field &field : fields)
        EXPECT_EQ(header.mid(field.offset, field.bytes.size()).toHex(), field.bytes.toHex()) << field.offset;
}

TEST(WavFile, WriterFinishesTheSizesAndTheReaderFindsThem)
{
    vesk::testing::TemporaryFolder folder;
    const auto path = folder.path() / "a.wav";
    {
        WavFileWriter writer(path, 16000);
        const std::int16_t first[] = {1, -2, 3};
        const std::int16_t second[] = {-32768, 32767};
        EXPECT_TRUE(writer.append(first));
        EXPECT_TRUE(writer.append(second));
        EXPECT_EQ(writer.sampleCount(), 5u);
        EXPECT_TRUE(writer.close());
    }
    const QByteArray bytes = fileBytes(path);
    EXPECT_EQ(bytes.left(44), wavHeader(5, 16000));
    // Two bytes a sample, low byte first: 1 is 0100, -2 is feff, 3 is 0300, and the extremes
    // -32768 and 32767 are 0080 and ff7f.
    EXPECT_EQ(bytes.mid(44).toHex(), QByteArray("0100feff03000080ff7f"));

    const std::optional<WavFileInfo> info = readWavFileInfo(path);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->sampleRate, 16000u);
    EXPECT_EQ(info->channels, 1);
    EXPECT_EQ(info->frames, 5u);
}

TEST(WavFile, FailuresAreReported)
{
    vesk::testing::TemporaryFolder folder;
    EXPECT_THROW(WavFileWriter(folder.path() / "missing" / "b.wav", 16000), std::system_error);
    // Longer than the 12 bytes the reader wants first, so it is the missing WAVE name at byte 8
    // that turns it down, not a short read.
    std::ofstream(folder.path() / "not.wav") << "RIFF but nothing more";
    EXPECT_FALSE(readWavFileInfo(folder.path() / "not.wav"));
    EXPECT_FALSE(readWavFileInfo(folder.path() / "absent.wav"));
}

// Readers find the chunks by their names: a chunk before the data is skipped.
TEST(WavFile, ReaderSkipsOtherChunks)
{
    vesk::testing::TemporaryFolder folder;
    const auto path = folder.path() / "padded.wav";
    QByteArray bytes = wavHeader(3, 16000);
    // Offset 36 lies between the format chunk and the data chunk. The chunk declares 3 bytes but
    // takes up 4; a reader that skipped only 3 would start at the padding byte and miss the name
    // "data".
    bytes.insert(36, QByteArray("LIST\x03\x00\x00\x00" "abc\x00", 12));  // odd size, padded
    bytes += QByteArray(6, '\0');
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before it is read.
    std::ofstream(path, std::ios::binary).write(bytes.constData(), bytes.size());
    const std::optional<WavFileInfo> info = readWavFileInfo(path);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->frames, 3u);
}

// The file is the owner's alone whatever the umask, and nothing already at its name, a file
// or a link planted there, is opened or replaced.
TEST(WavFile, WriterCreatesAPrivateNewFile)
{
    vesk::testing::TemporaryFolder folder;
    // The umask belongs to the whole process, so it is put back after the writer is done. With
    // 022, a file created with the usual 0666 would end up as 0644 and fail the check below.
    const mode_t previous = ::umask(022);
    {
        WavFileWriter writer(folder.path() / "a.wav", 16000);
    }
    ::umask(previous);
    struct stat status {};
    ASSERT_EQ(::stat((folder.path() / "a.wav").c_str(), &status), 0);
    // The mask removes the file type bits and keeps the permissions with the set-id and sticky
    // bits.
    EXPECT_EQ(status.st_mode & 07777, 0600u);

    std::ofstream(folder.path() / "taken.wav") << "someone's";
    // The link dangles on purpose: an open that followed it would create elsewhere.wav, which the
    // last check would find.
    std::filesystem::create_symlink(folder.path() / "elsewhere.wav", folder.path() / "link.wav");
    // a.wav is the file the first writer left behind, so the writer must refuse its own earlier
    // output as well.
    for (const char *name : {"taken.wav", "link.wav", "a.wav"}) {
        try {
            WavFileWriter writer(folder.path() / name, 16000);
            ADD_FAILURE() << name << " was opened";
        } catch (const std::system_error &error) {
            // Also shows that the errno of the failed creation reaches the exception unchanged.
            EXPECT_EQ(error.code(), std::errc::file_exists) << name;
        }
    }
    EXPECT_EQ(fileBytes(folder.path() / "taken.wav"), QByteArray("someone's"));
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "elsewhere.wav"));
}

// A recording cut off before close() (its header still says 0 samples) gets the sizes of
// what it holds; a closed file keeps its own; anything else is left alone.
TEST(WavFile, RepairGivesAnUnclosedFileItsSizes)
{
    vesk::testing::TemporaryFolder folder;
    const auto write = [&](const std::string &name, const QByteArray &bytes) {
        std::ofstream(folder.path() / name, std::ios::binary).write(bytes.constData(), bytes.size());
        return folder.path() / name;
    };
    const QByteArray samples = QByteArray::fromHex("0100feff0300");
    // `after` is the whole file expected once the repair has run, so a refused file is also
    // checked to be unchanged.
    struct Case {
        std::string name;
        QByteArray bytes;
        std::optional<std::uint32_t> expected;
        QByteArray after;
    };
    // The half sample leaves 7 bytes after the header: 3 samples are counted and the odd byte is
    // cut off. The 40-byte file fails on its length, while the 60 bytes of 'x' are long enough and
    // fail on the layout.
    const std::vector<Case> cases{
        {"unclosed", wavHeader(0, 16000) + samples, 3u, wavHeader(3, 16000) + samples},
        {"half a sample at the end", wavHeader(0, 16000) + samples + "\x07", 3u, wavHeader(3, 16000) + samples},
        {"header only", wavHeader(0, 16000), 0u, wavHeader(0, 16000)},
        {"closed", wavHeader(3, 48000) + samples, 3u, wavHeader(3, 48000) + samples},
        {"too short for a header", wavHeader(0, 16000).left(40), std::nullopt, wavHeader(0, 16000).left(40)},
        {"not a WAV file", QByteArray(60, 'x'), std::nullopt, QByteArray(60, 'x')},
    };
    for (const Case &test : cases) {
        const auto path = write(test.name, test.bytes);
        EXPECT_EQ(repairWavSizes(path), test.expected) << test.name;
        EXPECT_EQ(fileBytes(path).toHex(), test.after.toHex()) << test.name;
    }
    EXPECT_FALSE(repairWavSizes(folder.path() / "absent.wav"));
    const auto unclosed = folder.path() / "unclosed";
    // Uses the file the loop above has already repaired; before that its header declared no
    // frames.
    ASSERT_TRUE(readWavFileInfo(unclosed));
    EXPECT_EQ(readWavFileInfo(unclosed)->frames, 3u);
}
