#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Database/Database.h"

namespace vesk::companion {

/// What the listing selects. The kind is bound as given; the programs check it beforehand.
struct ListFilter {
    std::optional<std::string> kind;
    std::optional<double> since;  ///< inclusive lower bound on created_at
    std::optional<double> before; ///< exclusive upper bound on created_at
    std::int64_t limit = 20;      ///< bound unchanged: 0 gives nothing, a negative value no bound
};

/// One item of the listing.
struct ListRow {
    std::string id;
    std::string kind;
    double created_at = 0;
    std::optional<std::string> title;
    std::int64_t duration_ms = 0;
    bool has_transcript = false;
    bool has_analysis = false;
};

/// The items that pass the filter, newest first, inside the caller's read.
std::vector<ListRow> listItems(db::Connection &connection, const ListFilter &filter);

/// {"items": [...]}, each item with created_at as ISO text and title only when not null.
nlohmann::json listResponseJson(const std::vector<ListRow> &rows);

} // namespace vesk::companion
