/*
 * Maps each way a run can end to an exit status. The commands attach to the parser first, then the
 * command line is parsed, and then the one that was chosen runs. Parsing and running have separate
 * handlers, so a wrong command line and a failed command give different statuses.
 */
#include "cli/VeskCLI.h"

#include <exception>
#include <iostream>

#include <CLI/CLI.hpp>

#include "cli/Commands/ListCommand.h"
#include "cli/Commands/PathCommand.h"
#include "cli/Commands/RootCommand.h"
#include "cli/Commands/SearchCommand.h"
#include "cli/Commands/ShowCommand.h"
#include "cli/ExitStatus.h"
#include "cli/Output.h"

namespace vesk::cli {

int runVeskCLI(int argc, const char *const *argv, const Environment &environment)
{
    CLI::App app("Vesk CLI — query recordings, transcripts, and notes.", "vesk");
    app.set_version_flag("--version", VESK_VERSION);
    app.failure_message(CLI::FailureMessage::help);
    // Zero is allowed so that a bare `vesk` gets through parsing and reaches the help below.
    app.require_subcommand(0, 1);

    ListCommand list(app, environment);
    ShowCommand show(app, environment);
    SearchCommand search(app, environment);
    PathCommand path(app, environment);
    RootCommand root(app, environment);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &error) {
        // Help and version come through here too, with status 0.
        return app.exit(error) == 0 ? ExitStatus::success : ExitStatus::commandLine;
    }

    try {
        if (list.chosen())
            return list.run();
        if (show.chosen())
            return show.run();
        if (search.chosen())
            return search.run();
        if (path.chosen())
            return path.run();
        if (root.chosen())
            return root.run();
        // Inside the try block, so help that cannot be written ends as a failure.
        Output::writeOut(app.help());
        return ExitStatus::success;
    } catch (const std::exception &error) {
        std::cerr << "Error: " << error.what() << std::endl;
        return ExitStatus::failure;
    }
}

} // namespace vesk::cli
