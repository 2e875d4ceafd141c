#pragma once

// CLI11's types, declared only. CLI11 (header-only in Debian 12, with no compiled mode) costs
// every file that includes it about as much as a whole screen's code: headers name its types
// through this, and only the files that build or read a command line include <CLI/CLI.hpp>.
namespace CLI {
class App;
class Option;
} // namespace CLI
