/*
 * Chains two timestamp helpers: seconds become a timestamp, which is then formatted.
 */
#include "companion/TimeText.h"

#include "Models/Timestamp.h"

namespace vesk::companion {

std::string isoTime(double secondsSince1970)
{
    return iso8601(fromSecondsSince1970(secondsSince1970));
}

} // namespace vesk::companion
