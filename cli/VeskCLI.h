#pragma once

#include "cli/Environment.h"

namespace vesk::cli {

/// The root command `vesk`: parses the command line, runs the chosen subcommand and gives the
/// exit status. Without a subcommand it prints its help.
int runVeskCLI(int argc, const char *const *argv, const Environment &environment);

} // namespace vesk::cli
