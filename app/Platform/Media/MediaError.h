#pragma once

#include <stdexcept>
#include <string>

namespace vesk::media {

/// A failure of reading, writing or converting audio; the text says what failed and why.
class MediaError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// FFmpeg's text for one of its error codes.
std::string ffmpegErrorText(int code);

} // namespace vesk::media
