#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cli/CLI11Types.h"

namespace vesk::cli {

/// The value of decimal text: an optional sign and digits, leading zeros allowed ("010" is
/// ten), within the 64-bit range; nothing for any other text ("0x10", "1e3", " 5").
std::optional<std::int64_t> decimalInteger(std::string_view text);

/// Adds an integer option that takes decimal text only (decimalInteger); anything else is a
/// command-line error. "--limit -1" is a value.
CLI::Option *addIntegerOption(CLI::App &command, const std::string &name, std::int64_t &value,
                              const std::string &help);

} // namespace vesk::cli
