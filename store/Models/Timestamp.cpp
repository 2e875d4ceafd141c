/*
 * Converts times held as double seconds since 1970 to whole milliseconds and to and from ISO 8601
 * text. Writing first clamps through withinCalendarYears, so iso8601 has a date to print for every
 * double, while parseIso8601 refuses text it can't read instead of correcting it. Writing drops
 * fractions, so a time with a fraction does not survive the round trip.
 */
#include "Models/Timestamp.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace vesk {

std::int64_t millisecondsFromSeconds(double seconds)
{
    const double milliseconds = seconds * 1000.0;
    // NaN compares false with both limits below, and casting it to an integer is undefined, so it
    // has to leave first.
    if (std::isnan(milliseconds))
        return 0;
    // As a double this literal rounds to 2^63, one more than INT64_MAX, so >= catches the first
    // value the cast could not hold.
    if (milliseconds >= 9223372036854775807.0)
        return INT64_MAX;
    if (milliseconds <= -9223372036854775808.0)
        return INT64_MIN;
    return std::int64_t(milliseconds);
}

double withinCalendarYears(double secondsSince1970)
{
    constexpr double earliest = -62135596800.0; // 0001-01-01T00:00:00Z
    constexpr double latest = 253402300799.0;   // 9999-12-31T23:59:59Z
    // std::clamp would hand a NaN straight back, as it compares false with both ends.
    return std::isnan(secondsSince1970) ? 0.0 : std::clamp(secondsSince1970, earliest, latest);
}

std::string iso8601(Timestamp time)
{
    using namespace std::chrono;
    // floor rounds toward the past: -0.5 becomes -1 and prints 1969-12-31T23:59:59Z, where a plain
    // cast would give 1970.
    const auto seconds = floor<std::chrono::seconds>(fromSecondsSince1970(withinCalendarYears(secondsSince1970(time))));
    const auto days = floor<std::chrono::days>(seconds);
    const year_month_day date(days);
    // The days were floored too, so the remainder is never negative: -1 s is day -1 plus 86399 s,
    // or 23:59:59.
    const hh_mm_ss clock(seconds - days);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", int(date.year()), unsigned(date.month()),
                  unsigned(date.day()), int(clock.hours().count()), int(clock.minutes().count()),
                  int(clock.seconds().count()));
    return text;
}

std::optional<Timestamp> parseIso8601(std::string_view text)
{
    // YYYY-MM-DDTHH:MM:SS followed by Z or +HH:MM / -HH:MM.
    auto digits = [&](std::size_t at, std::size_t count) -> std::optional<int> {
        if (at + count > text.size())
            return std::nullopt;
        int value = 0;
        for (std::size_t i = at; i < at + count; ++i) {
            if (text[i] < '0' || text[i] > '9')
                return std::nullopt;
            value = value * 10 + (text[i] - '0');
        }
        return value;
    };
    auto is = [&](std::size_t at, char c) { return at < text.size() && text[at] == c; };

    const auto year = digits(0, 4), month = digits(5, 2), day = digits(8, 2);
    const auto hour = digits(11, 2), minute = digits(14, 2), second = digits(17, 2);
    if (!year || !month || !day || !hour || !minute || !second || !is(4, '-') || !is(7, '-') ||
        !(is(10, 'T') || is(10, 't')) || !is(13, ':') || !is(16, ':'))
        return std::nullopt;

    int offsetMinutes = 0;
    // The exact lengths, 20 or 25, are what refuse fractions and trailing characters.
    if (text.size() == 20 && (is(19, 'Z') || is(19, 'z'))) {
        offsetMinutes = 0;
    } else if (text.size() == 25 && (is(19, '+') || is(19, '-')) && is(22, ':')) {
        const auto offsetHours = digits(20, 2), offsetRest = digits(23, 2);
        if (!offsetHours || !offsetRest || *offsetHours > 23 || *offsetRest > 59)
            return std::nullopt;
        // The sign covers hours and minutes together: -04:30 gives -270.
        offsetMinutes = (*offsetHours * 60 + *offsetRest) * (is(19, '-') ? -1 : 1);
    } else {
        return std::nullopt;
    }

    using namespace std::chrono;
    const year_month_day date{std::chrono::year(*year), std::chrono::month(unsigned(*month)),
                              std::chrono::day(unsigned(*day))};
    if (!date.ok() || *hour > 23 || *minute > 59 || *second > 59)
        return std::nullopt;
    // Local time is ahead of UTC by the offset, hence the minus: 15:05:09+01:00 becomes 14:05:09.
    const auto utc = sys_days(date) + hours(*hour) + minutes(*minute) + seconds(*second) - minutes(offsetMinutes);
    return time_point_cast<Timestamp::duration>(utc);
}

} // namespace vesk
