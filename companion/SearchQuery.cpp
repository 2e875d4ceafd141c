/*
 * Runs a full-text search over transcript segments and turns the hits into JSON. searchSegments
 * prepares one fixed statement, binds query and limit, and lets readHits step through the result.
 * Errors raised while stepping are sorted into rejected queries and database failures.
 * searchResponseJson works on the finished hits and repeats the query next to them.
 */
#include "companion/SearchQuery.h"

#include <sqlite3.h>

#include "companion/TimeText.h"

namespace vesk::companion {

// A const at namespace scope is local to its file by default; the extern declaration in the header
// is what makes this one visible to others. The rowid of segment_fts must equal segment.id for the
// join to find the right text. Rows with the same created_at, such as segments of one item, have
// no fixed order among themselves.
const std::string_view searchStatement = "SELECT m.id AS media_item_id,\n"
                                         "       m.kind AS kind,\n"
                                         "       m.created_at AS created_at,\n"
                                         "       m.title AS title,\n"
                                         "       s.start_ms AS start_ms,\n"
                                         "       snippet(segment_fts, 0, '«', '»', '…', 10) AS snippet_text\n"
                                         "FROM segment_fts\n"
                                         "JOIN segment s ON s.id = segment_fts.rowid\n"
                                         "JOIN media_item m ON m.id = s.media_item_id\n"
                                         "WHERE segment_fts MATCH ?\n"
                                         "ORDER BY m.created_at DESC\n"
                                         "LIMIT ?";

namespace {

// Hits are appended as the statement steps, so an error from FTS5 surfaces in here, within the
// caller's try block.
void readHits(db::Statement &statement, std::vector<HitRow> &hits)
{
    while (statement.step()) {
        const auto row = statement.row();
        hits.push_back({
            .media_item_id = row.get<std::string>("media_item_id"),
            .kind = row.get<std::string>("kind"),
            .created_at = row.get<double>("created_at"),
            .title = row.get<std::optional<std::string>>("title"),
            .start_ms = row.get<std::int64_t>("start_ms"),
            .snippet_text = row.get<std::string>("snippet_text"),
        });
    }
}

} // namespace

std::vector<HitRow> searchSegments(db::Connection &connection, const std::string &query, std::int64_t limit)
{
    // Preparing stays outside the try block. A missing table also carries SQLITE_ERROR, but it
    // fails here and so reaches the caller as a database error, not as a RejectedQuery.
    auto statement = connection.prepare(searchStatement);
    statement.bindAll(query, limit);
    std::vector<HitRow> hits;
    try {
        readHits(statement, hits);
    } catch (const db::DatabaseError &error) {
        // FTS5 reads the query when the statement first runs, and reports a query it cannot
        // read as SQLite's generic error; locks, damage and the like have codes of their own.
        if (error.resultCode() != SQLITE_ERROR)
            throw;
        throw RejectedQuery(error.sqliteMessage().empty() ? "unknown FTS error" : error.sqliteMessage());
    }
    return hits;
}

nlohmann::json searchResponseJson(const std::string &query, const std::vector<HitRow> &hits)
{
    auto array = nlohmann::json::array();
    for (const auto &hit : hits) {
        nlohmann::json object = {
            {"media_item_id", hit.media_item_id},
            {"kind", hit.kind},
            {"created_at", isoTime(hit.created_at)},
            {"start_ms", hit.start_ms},
            {"snippet", hit.snippet_text},
        };
        if (hit.title)
            object["title"] = *hit.title;
        array.push_back(std::move(object));
    }
    return {{"query", query}, {"hits", std::move(array)}};
}

} // namespace vesk::companion
