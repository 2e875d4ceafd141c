#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/CLI11Types.h"
#include "cli/Environment.h"
#include "cli/ExitStatus.h"
#include "companion/ListQuery.h"

namespace vesk::cli {

/// `vesk list`: the newest library items as a table or as JSON.
class ListCommand {
public:
    ListCommand(CLI::App &root, const Environment &environment);

    bool chosen() const;
    /// Prints the items, or writes the error on standard error; returns the exit status.
    ExitStatus run();

private:
    /// The text for standard output; throws on failure.
    std::string runInner();
    static std::string printHuman(const std::vector<companion::ListRow> &rows);

    const Environment &environment_;
    CLI::App *command_;
    std::int64_t limit_ = 20;
    std::string since_;
    std::string kind_;
    CLI::Option *sinceOption_;
    CLI::Option *kindOption_;
    bool json_ = false;
};

} // namespace vesk::cli
