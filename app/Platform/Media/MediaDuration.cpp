#include "Platform/Media/MediaDuration.h"

#include <cmath>
#include <limits>

extern "C" {
#include <libavformat/avformat.h>
}

#include "Platform/Media/MediaError.h"
#include "Platform/Media/MediaInput.h"

namespace vesk::media {

std::int64_t mediaDurationMs(const std::filesystem::path &path)
{
    const MediaInput input = openMediaInput(path);
    AVFormatContext *format = input.get();
    const int index = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (index < 0)
        throw MediaError(path.string() + " has no audio track");

    const double ms = statedSeconds(format, format->streams[index]) * 1000.0;
    if (!std::isfinite(ms) || ms <= 0 || ms >= double(std::numeric_limits<std::int64_t>::max()))
        throw MediaError(path.string() + " has no usable duration");
    return static_cast<std::int64_t>(ms);
}

std::int64_t mediaDurationMsOrZero(const std::filesystem::path &path)
{
    try {
        return mediaDurationMs(path);
    } catch (const MediaError &) {
        return 0;
    }
}

} // namespace vesk::media
