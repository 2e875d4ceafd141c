#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

struct AVFormatContext;
struct AVStream;

namespace vesk::media {

struct MediaInputCloser {
    void operator()(AVFormatContext *format) const;
};
using MediaInput = std::unique_ptr<AVFormatContext, MediaInputCloser>;

/// The FFmpeg demuxers of the files the library takes (".m4a", ".mp4", ".mov", ".m4v",
/// ".mp3", ".wav", ".aac", ".aiff", ".caf").
inline constexpr const char *acceptedContainers = "mov,mp3,wav,aac,aiff,caf";

/// Opens the one local file at `path` and reads its stream information. Only the accepted
/// containers are read, and only that file: a playlist, a concatenation list or a file that
/// names other files or addresses is refused before anything it names is opened. Throws
/// MediaError.
MediaInput openMediaInput(const std::filesystem::path &path);

/// The same for the file's first `length` bytes alone, read as if the file ended there.
MediaInput openMediaInputPrefix(const std::filesystem::path &path, std::uintmax_t length);

/// How long `stream` lasts as the file's header states it, in seconds: the stream's own
/// duration, else the container's; 0 when neither is stated. A header can claim anything (not
/// a finite number either): the caller bounds what it makes of it.
double statedSeconds(const AVFormatContext *format, const AVStream *stream);

} // namespace vesk::media
