#pragma once

#include <string>

namespace vesk::companion {

/// ISO 8601 internet date-time in UTC with whole seconds, the fraction cut off:
/// "2026-05-22T11:05:07Z". A time outside the years 1 to 9999 is written as the nearest end of
/// that range, and a value that is not a number as 1970-01-01T00:00:00Z.
std::string isoTime(double secondsSince1970);

} // namespace vesk::companion
