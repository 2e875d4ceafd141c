/*
 * Offers the library to an MCP client as three tools: definitions() describes them with their
 * input schemas, and call() runs one by name. call() picks the arguments out of the JSON and hands
 * them to a private method, which queries the database through the shared queue and returns
 * finished text. Failures below call() travel as exceptions and are turned there into a result
 * marked as an error, so the client gets a message it can read. Names, argument names and defaults
 * appear in both definitions() and call() and must be kept in step.
 */
#include "mcp-server/LibraryTools.h"

#include "companion/IDResolver.h"
#include "companion/ItemBundle.h"
#include "companion/JsonText.h"
#include "companion/LibraryError.h"
#include "companion/ListQuery.h"
#include "companion/SearchQuery.h"
#include "companion/TimeWindow.h"
#include "companion/TypedText.h"
#include "mcp-server/McpServerError.h"
#include "mcp-server/ServerTexts.h"
#include "Models/MediaKind.h"

namespace vesk::mcp {
namespace {

// An argument of the wrong type counts as absent. A "kind" of 5 therefore means no filter, and a
// "query" of 5 is reported as missing.
std::optional<std::string> stringArgument(const nlohmann::json *arguments, const char *name)
{
    if (!arguments)
        return std::nullopt;
    const auto member = arguments->find(name);
    if (member == arguments->end() || !member->is_string())
        return std::nullopt;
    return member->get<std::string>();
}

/// 64-bit integers only; a number written with a zero fraction (5.0) arrives as a float and does
/// not count, and neither does an integer beyond the 64-bit range.
std::optional<std::int64_t> integerArgument(const nlohmann::json *arguments, const char *name)
{
    if (!arguments)
        return std::nullopt;
    const auto member = arguments->find(name);
    if (member == arguments->end() || !member->is_number_integer())
        return std::nullopt;
    // is_number_integer() is also true for unsigned values. Without this check 9223372036854775808
    // would turn into a negative number in the conversion; instead the caller falls back to its
    // default.
    if (member->is_number_unsigned() && member->get<std::uint64_t>() > std::uint64_t(INT64_MAX))
        return std::nullopt;
    return member->get<std::int64_t>();
}

nlohmann::json property(const char *type, const char *description)
{
    return {{"type", type}, {"description", description}};
}

} // namespace

// The clock is passed in, so relative windows such as "7d" can be computed against a chosen time.
LibraryTools::LibraryTools(std::shared_ptr<db::Database> dbQueue, std::function<double()> now)
    : dbQueue_(std::move(dbQueue))
    , now_(std::move(now))
{
}

nlohmann::json LibraryTools::definitions() const
{
    auto kind = property("string", "Filter by kind: 'recording' (meetings, minutes), 'dictation' (voice-to-text, "
                                   "seconds), 'import' (user-imported audio).");
    // The braces make a JSON array here, since the elements are not name and value pairs.
    kind["enum"] = {"recording", "dictation", "import"};
    auto listLimit = property("integer", "Maximum items to return.");
    // The default is only announced here. The value that takes effect is the 20 in call(), and
    // likewise the 10 for the search limit.
    listLimit.update({{"minimum", 1}, {"maximum", 1000}, {"default", 20}});
    auto searchLimit = property("integer", "Maximum hits to return.");
    searchLimit.update({{"minimum", 1}, {"maximum", 100}, {"default", 10}});
    auto id = property("string", "Full UUID or unique prefix (≥4 chars) of a media item.");
    id["minLength"] = 4;

    // Built anew on every call. The descriptions are what a client has to go by when choosing a
    // tool, so they must match what the tools really return.
    return nlohmann::json::array({
        {{"name", "list_recordings"},
         {"description",
          "List recent recordings, dictations, and imports from the user's Vesk library.\nReturns JSON with items "
          "sorted by created_at descending. Each item has\nid, kind, created_at (ISO 8601), title (often null), "
          "duration_ms,\nhas_transcript, has_analysis. Titles are usually null — find items by\ncontent with "
          "`search`, not by title.\n\nTo page further back through history, pass the oldest created_at from a\n"
          "previous response as `before` and call again. `since` and `before` accept\nboth relative ('7d', '24h') "
          "and absolute ISO 8601 ('2026-05-22' or full\ntimestamp) forms."},
         {"inputSchema",
          {{"type", "object"},
           {"properties",
            {{"kind", kind},
             {"since", property("string", "Include items newer than this. Relative ('24h', '7d', '2w') or ISO "
                                          "8601 ('2026-05-22', '2026-05-22T11:05:07Z').")},
             {"before", property("string", "Include items older than this. Same formats as 'since'. Use the "
                                           "oldest created_at from a previous response to page further back.")},
             {"limit", listLimit}}},
           {"additionalProperties", false}}}},
        {{"name", "search"},
         {"description",
          "Full-text search across every transcript using SQLite FTS5. Each hit\ncontains media_item_id, kind, "
          "created_at, title, start_ms (position\nin audio), and a snippet with the match highlighted by «…» "
          "guillemets.\nFTS5 query syntax supported (phrases, NEAR, prefix*)."},
         {"inputSchema",
          {{"type", "object"},
           {"properties",
            {{"query", property("string", "FTS5 query string. Examples: 'deepgram', '\"voice activity\"', 'auth "
                                          "NEAR refactor'.")},
             {"limit", searchLimit}}},
           {"required", {"query"}},
           {"additionalProperties", false}}}},
        {{"name", "get_transcript"},
         {"description",
          "Fetch a single media item's full transcript and meeting notes as\nMarkdown. Output starts with a YAML "
          "front matter block (id, kind,\ncreated_at, title, language, model), followed by the transcript\n"
          "segments (with timestamps and speakers when available), followed by\nmeeting notes (LLM-generated "
          "analysis) if present."},
         {"inputSchema",
          {{"type", "object"},
           {"properties", {{"id", id}}},
           {"required", {"id"}},
           {"additionalProperties", false}}}},
    });
}

// The flag in each result is true for an error. An unknown tool or a missing argument is answered
// directly, and everything thrown further down is caught here.
ToolResult LibraryTools::call(const std::string &name, const nlohmann::json *arguments)
{
    try {
        if (name == "list_recordings") {
            return {listRecordings(stringArgument(arguments, "kind"), stringArgument(arguments, "since"),
                                   stringArgument(arguments, "before"), integerArgument(arguments, "limit").value_or(20)),
                    false};
        }
        if (name == "search") {
            const auto query = stringArgument(arguments, "query");
            // An empty text is treated like a missing one, before the database is touched.
            if (!query || query->empty())
                return {"Missing required argument: 'query'.", true};
            return {search(*query, integerArgument(arguments, "limit").value_or(10)), false};
        }
        if (name == "get_transcript") {
            const auto id = stringArgument(arguments, "id");
            if (!id || id->empty())
                return {"Missing required argument: 'id'.", true};
            return {getTranscript(*id), false};
        }
        // The name comes from the client, so control characters in it are escaped before it is
        // repeated.
        return {"Unknown tool: " + companion::typedText(name), true};
    } catch (const McpServerError &error) {
        // These messages are meant for the client and go out as they are. The general handler
        // comes last and marks its message as an internal error.
        return {error.what(), true};
    } catch (const companion::LibraryError &error) {
        return {error.what(), true};
    } catch (const std::exception &error) {
        return {std::string("Internal error: ") + error.what(), true};
    }
}

std::string LibraryTools::listRecordings(const std::optional<std::string> &kind,
                                         const std::optional<std::string> &since,
                                         const std::optional<std::string> &before, std::int64_t limit)
{
    // An unknown kind is reported as a mistake; passed on as a filter, it could look like an empty
    // library.
    if (kind && !mediaKindFromString(*kind))
        throw McpServerError::badKind(*kind);
    companion::ListFilter filter;
    filter.kind = kind;
    filter.limit = limit;
    // Read once, so that both bounds count from the same moment: since "7d" and before "24h" span
    // exactly six days.
    const double now = now_();
    if (since) {
        filter.since = companion::timeCutoff(*since, now);
        // An empty bound in the filter is the same as none given, so an unreadable text must stop
        // here or the list would ignore it.
        if (!filter.since)
            throw McpServerError::badTimeCutoff("since", *since);
    }
    if (before) {
        filter.before = companion::timeCutoff(*before, now);
        if (!filter.before)
            throw McpServerError::badTimeCutoff("before", *before);
    }
    // The rows are turned into JSON after the read has returned, outside the database callback.
    const auto rows = dbQueue_->read([&](db::Connection &connection) { return companion::listItems(connection, filter); });
    return companion::encodeJson(companion::listResponseJson(rows), companion::JsonLayout::compact);
}

std::string LibraryTools::search(const std::string &query, std::int64_t limit)
{
    std::vector<companion::HitRow> hits;
    try {
        hits = dbQueue_->read(
            [&](db::Connection &connection) { return companion::searchSegments(connection, query, limit); });
    } catch (const companion::RejectedQuery &error) {
        // Only a rejected query is reworded as the client's mistake. Other exceptions pass through
        // to call().
        throw McpServerError::badQuery(error.what());
    }
    return companion::encodeJson(companion::searchResponseJson(query, hits), companion::JsonLayout::compact);
}

std::string LibraryTools::getTranscript(const std::string &idPrefix)
{
    // The prefix is resolved and the item read within one read, on the same connection.
    const auto bundle = dbQueue_->read([&](db::Connection &connection) {
        const auto id = companion::resolveItemId(connection, idPrefix, serverTexts());
        return companion::readItem(connection, id);
    });
    // The result is Markdown, while the other two tools return compact JSON.
    return companion::renderMarkdown(bundle);
}

} // namespace vesk::mcp
