#include "Platform/Media/MediaDuration.h"

#include <cmath>
#include <limits>

extern "C" {
#include <libavformat/avformat.h>
}

#include "Platform/Media/MediaError.h"

namespace vesk::media {

std::int64_t mediaDurationMs(const std::filesystem::path &path)
{
    AVFormatContext *format = nullptr;
    const int opened = avformat_open_input(&format, path.c_str(), nullptr, nullptr);
    if (opened < 0)
        throw MediaError("cannot open " + path.string() + ": " + ffmpegErrorText(opened));
    struct Closer {
        AVFormatContext *&format;
        ~Closer() { avformat_close_input(&format); }
    } closer{format};

    const int info = avformat_find_stream_info(format, nullptr);
    if (info < 0)
        throw MediaError("cannot read " + path.string() + ": " + ffmpegErrorText(info));
    const int index = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (index < 0)
        throw MediaError(path.string() + " has no audio track");

    const AVStream *stream = format->streams[index];
    double seconds = 0;
    if (stream->duration > 0 && stream->duration != AV_NOPTS_VALUE)
        seconds = double(stream->duration) * av_q2d(stream->time_base);
    else if (format->duration > 0 && format->duration != AV_NOPTS_VALUE)
        seconds = double(format->duration) / AV_TIME_BASE;

    const double ms = seconds * 1000.0;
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
