#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace vesk::media {

/// Where a fragmented MPEG-4 file (an ".m4a" that M4aFileWriter writes) stops being whole.
struct FragmentsEnd {
    /// The end of its last complete box, where a fragment's header ("moof") counts only
    /// together with the start of its data ("mdat") behind it, and data cut short counts to the
    /// file's end. The file's size when nothing is cut off; 0 when it cannot be read, is no
    /// MPEG-4 file or is cut inside its own header ("moov").
    std::uintmax_t complete = 0;
    /// What follows `complete` is a fragment broken off: a fragment's header, or less than
    /// the header of any box. Anything else there (a tag, a stray box) is no part of a fragment.
    bool brokenFragment = false;
};

/// Reads the file's top-level boxes, whatever sizes they claim.
FragmentsEnd completeFragmentsEnd(const std::filesystem::path &path);

/// Repairs a file that a write broken off by a full disk or a power failure left ending inside
/// a fragment's header, which makes every reader refuse the whole file: cuts it back to its
/// last complete fragment. It only ever cuts to a length at which the file plays at least as
/// long as before, and what follows the last complete fragment without being a fragment stays
/// unless only its removal makes the file play longer. Returns the new length when it cut
/// anything; a file it cannot read is left as it is.
std::optional<std::uintmax_t> trimIncompleteFragment(const std::filesystem::path &path);

} // namespace vesk::media
