/*
 * Builds, reads and repairs the headers of mono 16-bit PCM WAV files and streams samples into new
 * ones. WavFileWriter puts down a header with zero sizes, appends samples behind it and rewrites
 * the same 44 bytes with the final sizes in close(). If close() never ran, repairWavSizes works
 * out the count from the file's length instead. Both take their bytes from wavHeader, which is
 * also the pattern a file must match before it is repaired, so a change to that layout changes
 * which files can be repaired.
 */
#include "Dictation/WavFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>
#include <system_error>

#include "Storage/OwnerOnly.h"

namespace vesk {
namespace {

static_assert(std::endian::native == std::endian::little, "samples are written as they lie in memory");

void appendLE16(QByteArray &out, std::uint16_t value)
{
    out.append(char(value & 0xff));
    out.append(char(value >> 8));
}

void appendLE32(QByteArray &out, std::uint32_t value)
{
    appendLE16(out, std::uint16_t(value & 0xffff));
    appendLE16(out, std::uint16_t(value >> 16));
}

/// The most samples whose sizes still fit the header's 32-bit fields.
constexpr std::uint32_t maximumSamples = (std::numeric_limits<std::uint32_t>::max() - 36) / 2;

std::uint32_t readLE32(const char *bytes)
{
    // Each byte goes through uint8_t first: where char is signed, 0x80 would otherwise widen to a
    // negative number and set all the higher bits.
    return std::uint32_t(std::uint8_t(bytes[0])) | std::uint32_t(std::uint8_t(bytes[1])) << 8
           | std::uint32_t(std::uint8_t(bytes[2])) << 16 | std::uint32_t(std::uint8_t(bytes[3])) << 24;
}

std::uint16_t readLE16(const char *bytes)
{
    return std::uint16_t(std::uint8_t(bytes[0]) | std::uint8_t(bytes[1]) << 8);
}

} // namespace

std::optional<WavFileInfo> readWavFileInfo(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    char riff[12];
    // The RIFF size in bytes 4 to 7 is not looked at; only the two names decide.
    if (!in.read(riff, 12) || std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0)
        return std::nullopt;
    std::optional<WavFileInfo> info;
    std::uint16_t blockAlign = 0;
    char chunk[8];
    while (in.read(chunk, 8)) {
        const std::uint32_t size = readLE32(chunk + 4);
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            char format[16];
            // A size below 16 must stop here, or size - 16 below would wrap to a huge skip.
            if (size < 16 || !in.read(format, 16))
                return std::nullopt;
            info = WavFileInfo{readLE32(format + 4), readLE16(format + 2), 0};
            blockAlign = readLE16(format + 12);
            // Skips whatever the format chunk holds beyond the 16 bytes read, and its padding: a
            // size of 18 skips 2 more bytes, a size of 17 skips 1 + 1.
            in.seekg(std::streamoff(size - 16 + size % 2), std::ios::cur);
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            // The frame size comes from the format chunk, so a data chunk before it cannot be
            // counted, and a zero would divide by zero.
            if (!info || blockAlign == 0)
                return std::nullopt;
            // Taken from the declared size, not the file's length: 10 bytes at 2 a frame give 5,
            // while a recording never closed gives 0 until it is repaired.
            info->frames = size / blockAlign;
            return info;
        } else {
            // Chunks are padded to an even size.
            in.seekg(std::streamoff(size) + size % 2, std::ios::cur);
        }
    }
    return std::nullopt;
}

QByteArray wavHeader(std::uint32_t sampleCount, int sampleRate)
{
    // The clamp keeps both size fields from wrapping: at most 2147483629 samples give 4294967258
    // bytes, and 36 more still fit in 32 bits.
    const std::uint32_t dataSize = std::min(sampleCount, maximumSamples) * 2;
    QByteArray out;
    out.reserve(44);
    out.append("RIFF", 4);
    appendLE32(out, 36 + dataSize);
    out.append("WAVE", 4);
    out.append("fmt ", 4);
    appendLE32(out, 16);
    appendLE16(out, 1);
    appendLE16(out, 1);
    appendLE32(out, std::uint32_t(sampleRate));
    appendLE32(out, std::uint32_t(sampleRate) * 2);
    appendLE16(out, 2);
    appendLE16(out, 16);
    out.append("data", 4);
    appendLE32(out, dataSize);
    return out;
}

std::optional<std::uint32_t> repairWavSizes(const std::filesystem::path &path)
{
    // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link, so a
    // link's target is not rewritten.
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return std::nullopt;
    struct stat status {};
    char header[44];
    std::optional<std::uint32_t> samples;
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size >= 44
        && ::pread(fd, header, sizeof header, 0) == ssize_t(sizeof header)) {
        // Built with the file's own sample rate, so that a recording at any rate matches; the
        // comparison leaves out bytes 4 to 7 and 40 to 43, the two sizes.
        const QByteArray expected = wavHeader(0, int(readLE32(header + 24)));
        // Only the layout WavFileWriter writes: the format and data chunks right after the
        // RIFF header, every size field aside.
        const bool ours = std::memcmp(header, expected.constData(), 4) == 0
                          && std::memcmp(header + 8, expected.constData() + 8, 32) == 0;
        const std::uint64_t bytes = std::uint64_t(status.st_size) - 44;
        if (ours && bytes / 2 <= maximumSamples) {
            // The division drops a half sample: 7 bytes after the header give 3 samples, and the
            // file is cut to 50 bytes.
            const auto count = std::uint32_t(bytes / 2);
            const QByteArray repaired = wavHeader(count, int(readLE32(header + 24)));
            if (::pwrite(fd, repaired.constData(), 44, 0) == 44
                && ::ftruncate(fd, off_t(44 + 2 * std::uint64_t(count))) == 0)
                samples = count;
        }
    }
    ::close(fd);
    return samples;
}

namespace {

std::FILE *createPrivately(const std::filesystem::path &path)
{
    const int fd = createOwnerOnlyFile(path);
    if (fd < 0)
        return nullptr;
    std::FILE *file = ::fdopen(fd, "wb");
    if (!file) {
        // close() may change errno, which the constructor turns into its exception.
        const int error = errno;
        ::close(fd);
        errno = error;
    }
    return file;
}

} // namespace

WavFileWriter::WavFileWriter(const std::filesystem::path &path, int sampleRate)
    : file_(createPrivately(path))
    , sampleRate_(sampleRate)
{
    if (!file_)
        throw std::system_error(errno, std::generic_category(), path.string());
    const QByteArray header = wavHeader(0, sampleRate_);
    if (std::fwrite(header.constData(), 1, std::size_t(header.size()), file_) != std::size_t(header.size())) {
        // The destructor does not run when a constructor throws, so the file is closed here, with
        // errno saved first.
        const int error = errno;
        std::fclose(file_);
        throw std::system_error(error, std::generic_category(), path.string());
    }
}

WavFileWriter::~WavFileWriter()
{
    close();
}

bool WavFileWriter::append(std::span<const std::int16_t> samples)
{
    // sampleCount_ never exceeds maximumSamples, so the subtraction cannot wrap. Samples that
    // would pass the limit are refused as a whole, before anything is written.
    if (!file_ || samples.size() > maximumSamples - sampleCount_)
        return false;
    const std::size_t written = std::fwrite(samples.data(), sizeof(std::int16_t), samples.size(), file_);
    // After a short write the count grows only by the samples fwrite took.
    sampleCount_ += std::uint32_t(written);
    return written == samples.size();
}

bool WavFileWriter::close()
{
    if (!file_)
        return true;
    const QByteArray header = wavHeader(sampleCount_, sampleRate_);
    const auto headerSize = std::size_t(header.size());
    // The header has the same length as the one written first, so it replaces that one without
    // touching the samples.
    const bool written = std::fseek(file_, 0, SEEK_SET) == 0
                         && std::fwrite(header.constData(), 1, headerSize, file_) == headerSize;
    // Closed even when the header failed; buffered data may only reach the file here, so its
    // result counts too.
    const bool closed = std::fclose(file_) == 0;
    // Makes the destructor's call a no-op after an explicit close(). The destructor drops the
    // result, so a caller that must know of a failure calls close() itself.
    file_ = nullptr;
    return written && closed;
}

} // namespace vesk
