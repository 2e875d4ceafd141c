#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/CLI11Types.h"
#include "cli/Environment.h"
#include "cli/ExitStatus.h"
#include "companion/SearchQuery.h"

namespace vesk::cli {

/// `vesk search`: full-text search of every transcript segment, as a list or as JSON.
class SearchCommand {
public:
    SearchCommand(CLI::App &root, const Environment &environment);

    bool chosen() const;
    /// Prints the hits, or writes the error on standard error; returns the exit status.
    ExitStatus run();

private:
    /// The text for standard output; throws on failure.
    std::string runInner();
    static std::string printHuman(const std::vector<companion::HitRow> &hits);

    const Environment &environment_;
    CLI::App *command_;
    std::string query_;
    std::int64_t limit_ = 20;
    bool json_ = false;
};

} // namespace vesk::cli
