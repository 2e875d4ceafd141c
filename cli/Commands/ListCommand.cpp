/*
 * Implements the list subcommand: the constructor registers its options with CLI11, parsing then
 * fills the members bound there, and run() turns them into a query and prints the rows as a table
 * or JSON. The order is therefore construct, parse, ask chosen(), then run(). Bad option values
 * and library failures leave runInner() as exceptions, and run() makes them an error message and
 * an exit status.
 */
#include "cli/Commands/ListCommand.h"

#include <CLI/CLI.hpp>

#include "cli/CLIError.h"
#include "cli/IntegerOption.h"
#include "cli/Output.h"
#include "cli/SinceParser.h"
#include "cli/ValidationError.h"
#include "companion/Bootstrap.h"
#include "Models/MediaKind.h"

namespace vesk::cli {
namespace {

/// The cell followed by blanks up to the width; a longer cell is kept whole.
std::string filled(const std::string &cell, std::size_t width)
{
    // The comparison also guards the unsigned subtraction, which would wrap for a longer cell.
    // Widths count bytes, not characters.
    return cell.size() < width ? cell + std::string(width - cell.size(), ' ') : cell;
}

} // namespace

ListCommand::ListCommand(CLI::App &root, const Environment &environment)
    : environment_(environment)
    , command_(root.add_subcommand("list", "List recent recordings, dictations, and imports."))
{
    // The options are bound to members by reference, so this object must stay at its address until
    // parsing is done.
    addIntegerOption(*command_, "--limit", limit_, "Maximum number of items.");
    sinceOption_ = command_->add_option("--since", since_, "Time window like 24h, 7d, 2w.");
    kindOption_ = command_->add_option("--kind", kind_, "Filter by kind: recording, dictation, import.");
    command_->add_flag("--json", json_, "Emit JSON instead of a human table.");
}

bool ListCommand::chosen() const
{
    return command_->parsed();
}

ExitStatus ListCommand::run()
{
    try {
        // The text is complete before anything is written, so an error thrown while building it
        // leaves standard output empty.
        Output::writeOut(runInner());
        return ExitStatus::success;
    } catch (const companion::LibraryError &error) {
        return reportLibraryError(error, json_);
    } catch (const ValidationError &error) {
        Output::writeError(error.what(), json_, "usage");
        return ExitStatus::usage;
    }
}

std::string ListCommand::runInner()
{
    const auto database = companion::openDatabase(environment_.storage(), programTexts());
    const auto rows = database->read([&](db::Connection &connection) {
        companion::ListFilter filter;
        // The count tells an option that was not given from one given an empty value. The kind is
        // checked before the time window, so when both are bad the kind is reported.
        if (kindOption_->count() > 0) {
            if (!mediaKindFromString(kind_))
                throw ValidationError::badKind(kind_);
            filter.kind = kind_;
        }
        if (sinceOption_->count() > 0)
            filter.since = environment_.now() - parseSince(since_);
        filter.limit = limit_;
        return companion::listItems(connection, filter);
    });
    if (json_)
        return Output::encodeJSON(companion::listResponseJson(rows)) + "\n";
    return printHuman(rows);
}

std::string ListCommand::printHuman(const std::vector<companion::ListRow> &rows)
{
    if (rows.empty())
        return "No items.\n";
    std::string text = filled("ID", 8) + "  " + filled("DATE", 16) + "  " + filled("KIND", 10) + "  " +
                       filled("DUR", 8) + "  TITLE\n";
    for (const auto &row : rows) {
        text += filled(row.id.substr(0, 8), 8);
        text += "  " + filled(Output::shortDate(row.created_at), 16);
        text += "  " + filled(row.kind, 10);
        text += "  " + filled(Output::duration(row.duration_ms), 8);
        // Only a null title gets the placeholder; an empty one stays empty.
        text += "  " + row.title.value_or("(untitled)");
        if (!row.has_transcript)
            text += "  [no transcript]";
        text += "\n";
    }
    return text;
}

} // namespace vesk::cli
