#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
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
/// one packet and one frame are held, and the result is reserved once from the stream's
/// duration. Throws AudioDecodeError; nothing is returned after a failure.
///
/// `beforePacket` (may be empty) is called on the calling thread before each packet is read:
/// it may hold the thread, which holds the decoding where it is, or throw, which stops it and
/// passes through.
std::vector<float> decodeAudioFile(const std::filesystem::path &path, int outputRate,
                                   const std::function<void()> &beforePacket = {});

} // namespace vesk::media
