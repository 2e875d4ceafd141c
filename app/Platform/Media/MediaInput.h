#pragma once

#include <filesystem>
#include <memory>

struct AVFormatContext;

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

} // namespace vesk::media
