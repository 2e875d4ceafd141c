#pragma once

#include <string>

#include "cli/CLI11Types.h"
#include "cli/Environment.h"
#include "cli/ExitStatus.h"

namespace vesk::cli {

/// `vesk path`: the absolute path of one item's audio file.
class PathCommand {
public:
    PathCommand(CLI::App &root, const Environment &environment);

    bool chosen() const;
    /// Prints the path, or writes the error on standard error; returns the exit status.
    ExitStatus run();

private:
    /// The text for standard output; throws on failure.
    std::string runInner();

    const Environment &environment_;
    CLI::App *command_;
    std::string id_;
};

} // namespace vesk::cli
