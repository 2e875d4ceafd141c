#pragma once

#include "cli/CLI11Types.h"
#include "cli/Environment.h"
#include "cli/ExitStatus.h"

namespace vesk::cli {

/// `vesk root`: the storage root.
class RootCommand {
public:
    RootCommand(CLI::App &root, const Environment &environment);

    bool chosen() const;
    /// Prints the storage root, creating its folders where missing; it cannot fail.
    ExitStatus run();

private:
    const Environment &environment_;
    CLI::App *command_;
};

} // namespace vesk::cli
