#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vesk::companion {

/// A relative window such as "24h", "7d" or "2w": a decimal count above 0 (optional sign,
/// leading zeros allowed) and one of the lower-case units h, d, w. Gives the window's length in
/// seconds, or nothing when the text is not of that form or the length does not fit 64 bits.
std::optional<std::int64_t> relativeWindowSeconds(std::string_view text);

/// A time bound as seconds since 1970, given the current time `now`: a relative window back
/// from now, an ISO 8601 internet date-time with a zone designator and whole seconds
/// ("2026-05-22T11:05:07Z", "2026-05-22T13:05:07+02:00"), or a calendar date "2026-05-22"
/// meaning its midnight in UTC. Nothing when the text is none of these.
std::optional<double> timeCutoff(std::string_view text, double now);

} // namespace vesk::companion
