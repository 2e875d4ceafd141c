/*
 * Searches the transcript segments and prints the hits as blocks of text or as one JSON document.
 * Parsing fills query_, limit_ and json_; run then calls runInner, which opens the database, reads
 * the hits and formats them. The text is complete before it is written, so a library error or a
 * refused query leaves standard output empty.
 */
#include "cli/Commands/SearchCommand.h"

#include <CLI/CLI.hpp>

#include "cli/CLIError.h"
#include "cli/IntegerOption.h"
#include "cli/Output.h"
#include "companion/Bootstrap.h"

namespace vesk::cli {

SearchCommand::SearchCommand(CLI::App &root, const Environment &environment)
    : environment_(environment)
    , command_(root.add_subcommand("search", "Full-text search across transcripts (SQLite FTS5)."))
{
    // The options are bound to members by reference, so the object must not move between here and
    // the end of parsing.
    command_->add_option("query", query_, "Query string. FTS5 syntax supported (e.g. \"auth NEAR refactor\").")
        ->required();
    // The default shown in the help is the value limit_ holds at this moment, 20.
    addIntegerOption(*command_, "--limit", limit_, "Maximum number of hits.");
    command_->add_flag("--json", json_, "Emit JSON instead of a human list.");
}

bool SearchCommand::chosen() const
{
    return command_->parsed();
}

ExitStatus SearchCommand::run()
{
    try {
        Output::writeOut(runInner());
        return ExitStatus::success;
    } catch (const companion::LibraryError &error) {
        // With --json the error is written as JSON too, so a calling program can parse either
        // stream.
        return reportLibraryError(error, json_);
    } catch (const companion::RejectedQuery &error) {
        // Only a query the engine refuses is the user's to fix; a library that cannot be read
        // (locked, damaged) passes on as the failure it is.
        Output::writeError(std::string("Invalid query: ") + error.what(), json_, "usage");
        return ExitStatus::usage;
    }
}

std::string SearchCommand::runInner()
{
    const auto database = companion::openDatabase(environment_.storage(), programTexts());
    const auto hits = database->read(
        [&](db::Connection &connection) { return companion::searchSegments(connection, query_, limit_); });
    // The query goes back exactly as typed, outer spaces included.
    if (json_)
        return Output::encodeJSON(companion::searchResponseJson(query_, hits)) + "\n";
    return printHuman(hits);
}

std::string SearchCommand::printHuman(const std::vector<companion::HitRow> &hits)
{
    if (hits.empty())
        return "No matches.\n";
    std::string text;
    for (const auto &hit : hits) {
        // Eight characters of the id fit the column and are above the four that the show and path
        // commands need for a prefix.
        text += hit.media_item_id.substr(0, 8) + "  " + Output::shortDate(hit.created_at) + "  " + hit.kind + "  " +
                hit.title.value_or("(untitled)") + "\n";
        text += "  " + hit.snippet_text + "\n";
        text += "\n";
    }
    return text;
}

} // namespace vesk::cli
