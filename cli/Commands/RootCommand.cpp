/*
 * Prints the storage root, for which it asks the environment only when run is called, so merely
 * registering or parsing the subcommand creates no folders.
 */
#include "cli/Commands/RootCommand.h"

#include <CLI/CLI.hpp>

#include "cli/Output.h"

namespace vesk::cli {

RootCommand::RootCommand(CLI::App &root, const Environment &environment)
    : environment_(environment)
    , command_(root.add_subcommand("root", "Print the Vesk storage root directory."))
{
}

bool RootCommand::chosen() const
{
    return command_->parsed();
}

ExitStatus RootCommand::run()
{
    Output::writeOut(environment_.storage().root().string() + "\n");
    return ExitStatus::success;
}

} // namespace vesk::cli
