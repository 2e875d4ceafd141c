#include "Platform/Media/MediaInput.h"

#include <string>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

#include "Platform/Media/MediaError.h"

namespace vesk::media {

namespace {

/// The one address the input may open: every other one (a segment, a reference, a nested
/// list) is refused, whatever the demuxer asks for.
int openOnlyTheFile(AVFormatContext *format, AVIOContext **pb, const char *url, int flags, AVDictionary **options)
{
    const auto *allowed = static_cast<const std::string *>(format->opaque);
    if (allowed == nullptr || url == nullptr || *allowed != url)
        return AVERROR(EPERM);
    return avio_open2(pb, url, flags, &format->interrupt_callback, options);
}

MediaInput openUrl(const std::filesystem::path &path, const std::string &url, const char *protocols)
{
    AVFormatContext *format = avformat_alloc_context();
    if (format == nullptr)
        throw MediaError("cannot open " + path.string() + ": out of memory");
    format->opaque = const_cast<std::string *>(&url);
    format->io_open = openOnlyTheFile;
    AVDictionary *options = nullptr;
    av_dict_set(&options, "format_whitelist", acceptedContainers, 0);
    av_dict_set(&options, "protocol_whitelist", protocols, 0);
    // On failure FFmpeg frees the context itself.
    const int opened = avformat_open_input(&format, url.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (opened < 0)
        throw MediaError("cannot open " + path.string() + ": " + ffmpegErrorText(opened));
    MediaInput input(format);
    const int info = avformat_find_stream_info(format, nullptr);
    // Nothing opens the file again once its streams are read.
    format->opaque = nullptr;
    if (info < 0)
        throw MediaError("cannot read " + path.string() + ": " + ffmpegErrorText(info));
    return input;
}

} // namespace

void MediaInputCloser::operator()(AVFormatContext *format) const
{
    avformat_close_input(&format);
}

MediaInput openMediaInput(const std::filesystem::path &path)
{
    // "file:" keeps a colon in the name from being read as another protocol.
    return openUrl(path, "file:" + path.string(), "file");
}

MediaInput openMediaInputPrefix(const std::filesystem::path &path, std::uintmax_t length)
{
    if (length == 0)
        throw MediaError("cannot open " + path.string() + ": no bytes to read");
    // FFmpeg's "subfile" reads a byte range of the file named after it ("end" is exclusive;
    // 0 would mean the whole file, refused above).
    return openUrl(path, "subfile,,start,0,end," + std::to_string(length) + ",,:file:" + path.string(), "subfile,file");
}

double statedSeconds(const AVFormatContext *format, const AVStream *stream)
{
    if (stream->duration > 0 && stream->duration != AV_NOPTS_VALUE)
        return double(stream->duration) * av_q2d(stream->time_base);
    if (format->duration > 0 && format->duration != AV_NOPTS_VALUE)
        return double(format->duration) / AV_TIME_BASE;
    return 0;
}

} // namespace vesk::media
