#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "Database/Database.h"

namespace vesk::companion {

/// One matching transcript segment.
struct HitRow {
    std::string media_item_id;
    std::string kind;
    double created_at = 0;
    std::optional<std::string> title;
    std::int64_t start_ms = 0;
    std::string snippet_text; ///< matches in «», cuts marked with …, at most 10 tokens
};

/// A query the full-text engine refuses: a syntax error, an unknown column. what() is the
/// engine's message, or "unknown FTS error" when it gave none.
class RejectedQuery : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// The statement of searchSegments, with its two arguments: the query and the limit.
extern const std::string_view searchStatement;

/// Full-text search of every transcript segment, newest item first, inside the caller's read.
/// `query` is handed to FTS5 as a bound argument, unchanged; a query FTS5 rejects fails with
/// RejectedQuery, any other failure (a lock, a damaged file, a missing table) with the database
/// layer's error. `limit` is bound unchanged, as in the listing.
std::vector<HitRow> searchSegments(db::Connection &connection, const std::string &query, std::int64_t limit);

/// {"hits": [...], "query": query}, each hit with created_at as ISO text, its snippet, and
/// title only when not null.
nlohmann::json searchResponseJson(const std::string &query, const std::vector<HitRow> &hits);

} // namespace vesk::companion
