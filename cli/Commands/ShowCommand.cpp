/*
 * Shows one item as Markdown, plain text or JSON. run catches library errors, while runInner
 * resolves the id, reads the item into a bundle and picks the form by format_. The bundle holds
 * all that the output needs, so formatting happens after the read is over. Markdown is the form
 * left when neither other name matches, which is sound because the parser admits only the three
 * names.
 */
#include "cli/Commands/ShowCommand.h"

#include <CLI/CLI.hpp>

#include "cli/CLIError.h"
#include "cli/Output.h"
#include "companion/Bootstrap.h"
#include "companion/IDResolver.h"
#include "companion/TimeText.h"

namespace vesk::cli {

ShowCommand::ShowCommand(CLI::App &root, const Environment &environment)
    : environment_(environment)
    , command_(root.add_subcommand("show", "Show a media item with its transcript and notes."))
{
    command_->add_option("id", id_, "Media item ID (full or prefix, min 4 chars).")->required();
    // The check compares exactly, so "JSON" in capitals is a command-line error and run never sees
    // it.
    command_->add_option("--format", format_, "Output format: md (default), text, or json.")
        ->check(CLI::IsMember({"md", "text", "json"}))
        ->capture_default_str();
}

bool ShowCommand::chosen() const
{
    return command_->parsed();
}

ExitStatus ShowCommand::run()
{
    try {
        Output::writeOut(runInner());
        return ExitStatus::success;
    } catch (const companion::LibraryError &error) {
        // The errors follow the chosen format: JSON for json, plain text for md and text.
        return reportLibraryError(error, format_ == "json");
    }
}

std::string ShowCommand::runInner()
{
    const auto database = companion::openDatabase(environment_.storage(), programTexts());
    const auto bundle = database->read([&](db::Connection &connection) {
        return companion::readItem(connection, companion::resolveItemId(connection, id_, programTexts()));
    });
    if (format_ == "json")
        return renderJSON(bundle) + "\n";
    // An item without a transcript gives a lone line end and still counts as success.
    if (format_ == "text")
        return (bundle.transcript ? bundle.transcript->plain_text : std::string()) + "\n";
    return companion::renderMarkdown(bundle) + "\n";
}

std::string ShowCommand::renderJSON(const companion::ItemBundle &bundle)
{
    // These four keys are in every document. The optional ones below are left out when there is no
    // value, so a reader has to test for the key, not for null.
    nlohmann::json payload = {
        {"id", bundle.row.id},
        {"kind", bundle.row.kind},
        {"created_at", companion::isoTime(bundle.row.created_at)},
        {"duration_ms", bundle.row.duration_ms},
    };
    if (bundle.row.title)
        payload["title"] = *bundle.row.title;
    // The three transcript keys come or go together; an empty language is still written as an
    // empty string.
    if (bundle.transcript) {
        payload["language"] = bundle.transcript->language;
        payload["model"] = bundle.transcript->model;
        payload["plain_text"] = bundle.transcript->plain_text;
    }
    // Starting from an explicit array makes an item without segments give [] and not null.
    auto segments = nlohmann::json::array();
    for (const auto &segment : bundle.segments) {
        nlohmann::json seg = {{"start_ms", segment.start_ms}, {"end_ms", segment.end_ms}, {"text", segment.text}};
        // This tests whether a speaker is set, not its number, so speaker 0 is kept.
        if (segment.speaker)
            seg["speaker"] = *segment.speaker;
        segments.push_back(std::move(seg));
    }
    payload["segments"] = std::move(segments);
    if (bundle.analysisMarkdown)
        payload["notes_markdown"] = *bundle.analysisMarkdown;
    return Output::encodeJSON(payload);
}

} // namespace vesk::cli
