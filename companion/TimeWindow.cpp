/*
 * Reads a time bound from text. timeCutoff tries a relative window, then a full date-time, then a
 * calendar date, and the first form that fits decides; a form that does not fit gives nothing and
 * passes the text on. A relative window is split into its last character, the unit, and the count
 * before it.
 */
#include "companion/TimeWindow.h"

#include <chrono>
#include <limits>

#include "Models/Timestamp.h"

namespace vesk::companion {
namespace {

std::optional<std::int64_t> unitSeconds(char letter)
{
    switch (letter) {
    case 'h':
        return 3600;
    case 'd':
        return 86400;
    case 'w':
        return 604800;
    default:
        return std::nullopt;
    }
}

/// A signed decimal integer that fits 64 bits; digits 0-9 only, at least one.
std::optional<std::int64_t> decimalCount(std::string_view text)
{
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty())
        return std::nullopt;
    // Accumulate as a negative number, so that the minimum fits too.
    std::int64_t value = 0;
    constexpr auto minimum = std::numeric_limits<std::int64_t>::min();
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const int digit = c - '0';
        // Checks before multiplying that value * 10 - digit stays in range. The division rounds
        // towards zero: at -922337203685477580 a digit 8 passes and gives exactly the minimum,
        // while a 9 is refused.
        if (value < (minimum + digit) / 10)
            return std::nullopt;
        value = value * 10 - digit;
    }
    if (!negative) {
        // The minimum has no positive counterpart, so 9223372036854775808 is accepted only with a
        // minus sign.
        if (value == minimum)
            return std::nullopt;
        value = -value;
    }
    return value;
}

std::optional<double> calendarDate(std::string_view text)
{
    // The fixed length keeps every index below within the text, and rules out "2026-5-22".
    if (text.size() != 10 || text[4] != '-' || text[7] != '-')
        return std::nullopt;
    int fields[3] = {0, 0, 0};
    const std::size_t starts[3] = {0, 5, 8}, lengths[3] = {4, 2, 2};
    for (int field = 0; field < 3; ++field) {
        for (std::size_t i = starts[field]; i < starts[field] + lengths[field]; ++i) {
            if (text[i] < '0' || text[i] > '9')
                return std::nullopt;
            fields[field] = fields[field] * 10 + (text[i] - '0');
        }
    }
    const std::chrono::year_month_day date{std::chrono::year(fields[0]), std::chrono::month(unsigned(fields[1])),
                                           std::chrono::day(unsigned(fields[2]))};
    // Digits alone do not make a date: month 13 or 29 February 2026 ends here.
    if (!date.ok())
        return std::nullopt;
    // Dividing the days by one second gives a plain number of seconds: 20595 days become
    // 1779408000.
    return double(std::chrono::sys_days(date).time_since_epoch() / std::chrono::seconds(1));
}

} // namespace

std::optional<std::int64_t> relativeWindowSeconds(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    const auto unit = unitSeconds(text.back());
    const auto count = decimalCount(text.substr(0, text.size() - 1));
    // Dividing the limit avoids an overflowing product. For days the largest count is
    // 106751991167300.
    if (!unit || !count || *count <= 0 || *count > std::numeric_limits<std::int64_t>::max() / *unit)
        return std::nullopt;
    return *count * *unit;
}

std::optional<double> timeCutoff(std::string_view text, double now)
{
    if (const auto window = relativeWindowSeconds(text))
        return now - double(*window);
    // Only the upper-case designators "T" and "Z" are accepted.
    const bool upperCaseDesignators = text.find_first_of("tz") == std::string_view::npos;
    if (const auto instant = upperCaseDesignators ? parseIso8601(text) : std::nullopt)
        return secondsSince1970(*instant);
    return calendarDate(text);
}

} // namespace vesk::companion
