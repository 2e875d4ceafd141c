/*
 * Turns a relative window into seconds, and one that cannot be read into a ValidationError quoting
 * it.
 */
#include "cli/SinceParser.h"

#include "cli/ValidationError.h"
#include "companion/TimeWindow.h"

namespace vesk::cli {

double parseSince(const std::string &value)
{
    const auto seconds = companion::relativeWindowSeconds(value);
    if (!seconds)
        throw ValidationError::badSince(value);
    return double(*seconds);
}

} // namespace vesk::cli
