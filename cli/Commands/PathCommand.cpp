/*
 * Turns an item id, or a prefix of one, into the path of its audio file. The constructor registers
 * the subcommand with the parser, which fills id_; run then has runInner build the whole text
 * before anything is written, so a failure leaves standard output empty. The file itself is not
 * looked up on disk.
 */
#include "cli/Commands/PathCommand.h"

#include <CLI/CLI.hpp>

#include <optional>

#include "cli/CLIError.h"
#include "cli/Output.h"
#include "companion/Bootstrap.h"
#include "companion/IDResolver.h"

namespace vesk::cli {

PathCommand::PathCommand(CLI::App &root, const Environment &environment)
    : environment_(environment)
    , command_(root.add_subcommand("path", "Print the absolute path to a media item's audio file."))
{
    // The parser keeps a reference to id_, so this object must stay where it is until parsing is
    // over. The four-character minimum is left to resolveItemId, which makes a short id a library
    // error and not a command-line one.
    command_->add_option("id", id_, "Media item ID (full or prefix, min 4 chars).")->required();
}

bool PathCommand::chosen() const
{
    return command_->parsed();
}

ExitStatus PathCommand::run()
{
    try {
        Output::writeOut(runInner());
        return ExitStatus::success;
    } catch (const companion::LibraryError &error) {
        // False asks for plain text: this command has no JSON option.
        return reportLibraryError(error, false);
    }
}

std::string PathCommand::runInner()
{
    const auto storage = environment_.storage();
    const auto database = companion::openDatabase(storage, programTexts());
    const auto relativePath = database->read([&](db::Connection &connection) {
        const auto id = companion::resolveItemId(connection, id_, programTexts());
        auto statement = connection.prepare("SELECT audio_rel_path FROM media_item WHERE id = ?");
        statement.bindAll(id);
        // No row and a NULL column both give nullopt, which becomes an empty path below and ends
        // as "not found".
        return statement.step() ? statement.row().get<std::optional<std::string>>("audio_rel_path") : std::nullopt;
    });
    // The path must stay inside the storage root: an absolute path or a ".." step is no audio
    // file of this library.
    const std::filesystem::path relative(relativePath.value_or(""));
    if (!staysInsideFolder(relative))
        throw companion::LibraryError::notFound(id_);
    // Joining with an absolute right-hand path would drop the root altogether, so the check has to
    // come first.
    return (storage.root() / relative).string() + "\n";
}

} // namespace vesk::cli
