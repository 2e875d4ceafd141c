#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <span>

#include <QByteArray>

namespace vesk {

/// The 44-byte header of a RIFF/WAVE file of mono 16-bit PCM at `sampleRate` that holds
/// `sampleCount` samples; every field little-endian.
QByteArray wavHeader(std::uint32_t sampleCount, int sampleRate);

/// What the header of a PCM WAV file says of its samples.
struct WavFileInfo {
    std::uint32_t sampleRate = 0;
    std::uint16_t channels = 0;
    /// Sample frames in the data chunk.
    std::uint32_t frames = 0;
};

/// Reads the format and data chunks of a RIFF/WAVE file (other chunks are skipped); nothing
/// when it cannot be read or is not one.
std::optional<WavFileInfo> readWavFileInfo(const std::filesystem::path &path);

/// Gives the header of a mono 16-bit WAV file that WavFileWriter began but never closed (the
/// program ended while recording) the sizes of the samples it holds, dropping a half sample at
/// its end. Returns the number of samples; nothing when the file is not such a file or cannot
/// be written. A file that was closed keeps its samples.
std::optional<std::uint32_t> repairWavSizes(const std::filesystem::path &path);

/// Writes a mono 16-bit WAV file while its samples arrive: the header first, the samples in
/// order, the final sizes into the header at close(). Used by one thread at a time.
class WavFileWriter {
public:
    /// Creates the file new, readable and writable by its owner only; a file or link already
    /// at `path` is never opened or replaced. Throws std::system_error.
    WavFileWriter(const std::filesystem::path &path, int sampleRate);
    /// Closes the file as close() does.
    ~WavFileWriter();
    WavFileWriter(const WavFileWriter &) = delete;
    WavFileWriter &operator=(const WavFileWriter &) = delete;

    /// False when the samples could not be written.
    bool append(std::span<const std::int16_t> samples);
    /// Writes the sizes and closes the file; false when that failed. Later calls do nothing.
    bool close();

    std::uint32_t sampleCount() const { return sampleCount_; }

private:
    std::FILE *file_;
    int sampleRate_;
    std::uint32_t sampleCount_ = 0;
};

} // namespace vesk
