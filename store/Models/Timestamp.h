#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vesk {

/// A point in time as the library keeps it: seconds since 1970, fractions kept.
using Timestamp = std::chrono::sys_time<std::chrono::duration<double>>;

inline Timestamp now()
{
    return std::chrono::time_point_cast<Timestamp::duration>(std::chrono::system_clock::now());
}

inline double secondsSince1970(Timestamp time)
{
    return time.time_since_epoch().count();
}

inline Timestamp fromSecondsSince1970(double seconds)
{
    return Timestamp(Timestamp::duration(seconds));
}

/// Seconds to whole milliseconds, truncated toward zero; NaN reads 0 and values beyond the
/// 64-bit range are capped at its ends.
std::int64_t millisecondsFromSeconds(double seconds);

/// The time itself when it lies in the years 1 to 9999 (UTC), else the nearest end of that
/// range; 0 (1970) for a value that is not a number. Library files may hold any double, and
/// the calendar and the C time functions are only defined inside that range.
double withinCalendarYears(double secondsSince1970);

/// The ISO 8601 internet date-time in UTC without fractional seconds, e.g. 2025-01-31T14:05:09Z.
/// Fractions of a second are dropped; a time outside the years 1 to 9999 is written as the
/// nearest end of that range (withinCalendarYears).
std::string iso8601(Timestamp time);

/// Reads the ISO 8601 internet date-time with a time zone ("Z" or "+01:00") and without
/// fractional seconds, strictly: anything else gives nothing.
std::optional<Timestamp> parseIso8601(std::string_view text);

} // namespace vesk
