#include "companion/TimeText.h"

#include <algorithm>
#include <cmath>

#include "Models/Timestamp.h"

namespace vesk::companion {

double withinCalendarYears(double secondsSince1970)
{
    constexpr double earliest = -62135596800.0; // 0001-01-01T00:00:00Z
    constexpr double latest = 253402300799.0;   // 9999-12-31T23:59:59Z
    return std::isnan(secondsSince1970) ? 0.0 : std::clamp(secondsSince1970, earliest, latest);
}

std::string isoTime(double secondsSince1970)
{
    return iso8601(fromSecondsSince1970(withinCalendarYears(secondsSince1970)));
}

} // namespace vesk::companion
