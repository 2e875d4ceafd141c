#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <vector>

#include "Platform/Media/MediaError.h"

namespace vesk::media {

/// A failure of decodeAudioFile(), with what went wrong.
class AudioDecodeError : public MediaError {
public:
    enum class Kind {
        open,        ///< not a media file FFmpeg reads, or one without an audio stream
        conversion,  ///< the decoder or the resampler could not be set up or failed
        read,        ///< reading or decoding the stream failed part way
        tooLong,     ///< the stream holds more samples than the caller takes
    };

    AudioDecodeError(Kind kind, const std::string &text) : MediaError(text), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

/// Decodes the best audio stream of an audio or video file (FFmpeg's choice, the same a
/// player makes) into mono 32-bit float samples at `outputRate`. The whole stream goes
/// through one resampler, so nothing clicks or drifts at buffer edges; the channels are mixed
/// the resampler's default way. Packets are decoded one at a time: besides the result, only
/// one packet, one frame and its converted samples are held, and the result is reserved once
/// from the stream's duration as its header states it, but never for more than
/// `maximumSamples`. Decoding stops with `tooLong` ("more than N samples") as soon as the
/// samples decoded would be more than `maximumSamples`, however long the header said the
/// stream was; a stream of exactly `maximumSamples` decodes whole. Throws AudioDecodeError; nothing is returned after a
/// failure. The samples are as the file holds them, NaN and infinities included.
///
/// `beforePacket` (may be empty) is called on the calling thread before each packet is read:
/// it may hold the thread, which holds the decoding where it is, or throw, which stops it and
/// passes through.
std::vector<float> decodeAudioFile(const std::filesystem::path &path, int outputRate,
                                   const std::function<void()> &beforePacket = {},
                                   std::size_t maximumSamples = std::numeric_limits<std::size_t>::max());

} // namespace vesk::media
