#pragma once

#include <cstdint>
#include <string>

#include <CLI/CLI.hpp>

namespace vesk::cli {

/// Adds an integer option that takes plain decimal only: an optional sign and digits without
/// leading zeros ("010", "0x10" and "1e3" are command-line errors). "--limit -1" is a value.
CLI::Option *addIntegerOption(CLI::App &command, const std::string &name, std::int64_t &value,
                              const std::string &help);

} // namespace vesk::cli
