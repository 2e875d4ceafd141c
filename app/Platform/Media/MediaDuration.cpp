/*
 * Measures how long an audio track plays, in two ways. One trusts the duration that the container
 * states; the other reads every packet of the file's first bytes and takes the latest end, so a
 * wrong or absent statement does not matter. The first throws when it finds no usable value, while
 * the packet count answers 0, which lets callers compare two lengths of one file directly.
 */
#include "Platform/Media/MediaDuration.h"

#include <cmath>
#include <limits>
#include <memory>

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
    // Checked before the cast, which is undefined for NaN or values out of range. A positive time
    // below one millisecond passes and truncates to 0.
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

std::int64_t playableMs(const std::filesystem::path &path, std::uintmax_t length)
{
    // Declared outside the `try` because the packets are read from it afterwards. A `length` of 0
    // throws on opening and so yields 0.
    MediaInput input;
    try {
        input = openMediaInputPrefix(path, length);
    } catch (const MediaError &) {
        return 0;
    }
    AVFormatContext *format = input.get();
    const int index = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (index < 0)
        return 0;
    const AVStream *stream = format->streams[index];
    // In doubles: a packet's fields can hold anything.
    const double start = stream->start_time == AV_NOPTS_VALUE ? 0 : double(stream->start_time);
    std::unique_ptr<AVPacket, void (*)(AVPacket *)> packet(av_packet_alloc(), [](AVPacket *p) { av_packet_free(&p); });
    if (!packet)
        return 0;
    // The latest end so far, in time base units from the track's start; a maximum, as packets need
    // not come in order of presentation. A packet at 143360 lasting 1024 ends at 144384, which at
    // 1/48000 s is 3008 ms.
    double end = 0;
    // A read error ends what plays just as the end of the file does.
    while (av_read_frame(format, packet.get()) >= 0) {
        // A packet cut off by the end of the file comes marked corrupt: it does not play.
        if (packet->stream_index == index && packet->pts != AV_NOPTS_VALUE && (packet->flags & AV_PKT_FLAG_CORRUPT) == 0)
            end = std::max(end, double(packet->pts) + double(packet->duration) - start);
        // Each read hands over a new reference, so skipped packets are released too.
        av_packet_unref(packet.get());
    }
    const double ms = end * av_q2d(stream->time_base) * 1000.0;
    return std::isfinite(ms) && ms > 0 && ms < double(std::numeric_limits<std::int64_t>::max()) ? static_cast<std::int64_t>(ms) : 0;
}

} // namespace vesk::media
