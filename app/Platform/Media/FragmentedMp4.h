#pragma once

#include <cstdint>
#include <filesystem>

namespace vesk::media {

/// Where a fragmented MPEG-4 file (an ".m4a" that M4aFileWriter writes) stops being whole: the
/// end of its last complete box, where a fragment's header ("moof") counts only together with
/// the start of its data ("mdat") behind it. The file's size when nothing is cut off; 0 when it
/// cannot be read, is no MPEG-4 file or is cut inside its own header ("moov").
std::uintmax_t completeFragmentsEnd(const std::filesystem::path &path);

/// Cuts a file that ends inside a fragment's header, as a write broken off by a full disk or a
/// power failure leaves it, back to its last complete fragment: with the broken header every
/// reader refuses the whole file, without it everything before the cut plays. Returns whether
/// it cut anything; a file it cannot read is left as it is.
bool trimIncompleteFragment(const std::filesystem::path &path);

} // namespace vesk::media
