#pragma once

#include <string>

namespace vesk::cli {

/// The length in seconds of a `--since` window such as 24h, 7d or 2w. Throws
/// ValidationError::badSince for anything else.
double parseSince(const std::string &value);

} // namespace vesk::cli
