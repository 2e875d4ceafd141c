#pragma once

#include <cstdint>
#include <optional>

#include <QDateTime>
#include <QString>

#include "Models/Timestamp.h"

/// The texts every screen writes numbers, times and dates with. Fixed formats (clocks,
/// durations, percentages) ignore the locale; dates and byte counts follow the user's.
/// Doubles are checked before they become integers: NaN and negatives count as zero,
/// huge values are clamped.
namespace vesk::format {

/// A running clock: "HH:MM:SS" of the truncated seconds; hours are not capped (100:00:00).
QString clock(double seconds);
/// A length: "m:ss" below an hour, "h:mm:ss" from an hour on.
QString duration(std::int64_t seconds);
/// The same from milliseconds, truncated to whole seconds.
QString durationMs(std::int64_t milliseconds);
/// The user's medium date and short time ("Mar 3, 2025 9:05 AM" in English).
QString mediumDateTime(const QDateTime &dateTime);
/// A file size as a file browser writes it, in powers of 1000: "Zero KB", "512 bytes",
/// "34 KB", "2.4 MB", "1.25 GB".
QString fileSize(std::int64_t bytes);
/// Remaining cloud time: "Unlimited" without a limit, else the minutes rounded half away
/// from zero and " min left".
QString minutesLeft(std::optional<std::int64_t> seconds);
/// The same rounding with " min remaining" (the account's balances); a negative balance keeps
/// its sign: -90 seconds give "-2 min remaining".
QString minutesRemaining(std::optional<std::int64_t> seconds);
/// A measured time with one decimal and "s", as "%.1fs" writes it in the C locale: "2.3s";
/// NaN and negatives read "0.0s".
QString tenthsOfSeconds(double seconds);
/// A progress fraction as a whole percentage, truncated: 0.999 gives "99%".
QString percent(double fraction);
/// How far `time` lies from `now`, in short English whatever the locale: "now" within a
/// second, else the largest whole unit ("sec.", "min.", "hr.", "day"/"days", "wk.", "mo.",
/// "yr."; a month is 30 days, a year 365), truncated, as "5 min. ago" or "in 2 hr.".
QString relativeTime(Timestamp time, Timestamp now);

} // namespace vesk::format
