#pragma once

#include <cstddef>

namespace vesk::media {

/// Appends mono 48 kHz 32-bit float samples to an audio file that it encodes. Destroying
/// the writer closes the file as close() does (a failure is then only logged).
class AudioFileWriter {
public:
    virtual ~AudioFileWriter() = default;
    /// Throws MediaError; after a failure the file keeps what was written before.
    virtual void write(const float *samples, std::size_t count) = 0;
    /// Encodes what is left and finishes the file. Throws MediaError. Later calls do nothing.
    virtual void close() = 0;
};

} // namespace vesk::media
