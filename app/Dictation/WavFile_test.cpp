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
    bytes.insert(36, QByteArray("LIST\x03\x00\x00\x00" "abc\x00", 12));  // odd size, padded
    bytes += QByteArray(6, '\0');
    std::ofstream(path, std::ios::binary).write(bytes.constData(), bytes.size());
    const std::optional<WavFileInfo> info = readWavFileInfo(path);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->frames, 3u);
}
