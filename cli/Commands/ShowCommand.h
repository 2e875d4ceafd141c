#pragma once

#include <string>

#include "cli/CLI11Types.h"
#include "cli/Environment.h"
#include "cli/ExitStatus.h"
#include "companion/ItemBundle.h"

namespace vesk::cli {

/// `vesk show`: one item with its transcript and notes, as Markdown, plain text or JSON.
class ShowCommand {
public:
    ShowCommand(CLI::App &root, const Environment &environment);

    bool chosen() const;
    /// Prints the item, or writes the error on standard error; returns the exit status.
    ExitStatus run();

private:
    /// The text for standard output; throws on failure.
    std::string runInner();
    static std::string renderJSON(const companion::ItemBundle &bundle);

    const Environment &environment_;
    CLI::App *command_;
    std::string id_;
    std::string format_ = "md";
};

} // namespace vesk::cli
