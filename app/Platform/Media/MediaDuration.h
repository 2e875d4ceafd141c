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

/// How far the first audio track of the file's first `length` bytes plays, in whole
/// milliseconds: the end of its last whole packet, whatever the header states; 0
/// when those bytes cannot be opened or hold no audio track. Reads every packet.
std::int64_t playableMs(const std::filesystem::path &path, std::uintmax_t length);

} // namespace vesk::media
