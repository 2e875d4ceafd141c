/*
 * Turns FFmpeg's error codes into readable text for the messages of thrown errors.
 */
#include "Platform/Media/MediaError.h"

extern "C" {
#include <libavutil/error.h>
}

namespace vesk::media {

std::string ffmpegErrorText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

} // namespace vesk::media
