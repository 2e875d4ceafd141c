#pragma once

#include <cstdint>
#include <filesystem>

namespace vesk::media {

/// The playing time of the first audio track of an audio or video file, in whole
/// milliseconds (truncated). Throws MediaError when the file cannot be read, has no audio
/// track or no positive, finite duration.
std::int64_t mediaDurationMs(const std::filesystem::path &path);

/// The same, or 0 when it cannot be measured: for a library item that is kept either way.
std::int64_t mediaDurationMsOrZero(const std::filesystem::path &path);

} // namespace vesk::media
