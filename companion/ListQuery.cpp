/*
 * Lists library items that pass an optional filter and turns the rows into JSON. listItems builds
 * its SQL from the filter fields that are set and binds only those; listResponseJson needs just
 * the resulting rows, so it can run after the read has ended.
 */
#include "companion/ListQuery.h"

#include "companion/TimeText.h"

namespace vesk::companion {

std::vector<ListRow> listItems(db::Connection &connection, const ListFilter &filter)
{
    // "WHERE 1=1" lets each optional condition start with AND, whichever of them are present.
    std::string sql = "SELECT m.id, m.kind, m.created_at, m.title, m.duration_ms,\n"
                      "       EXISTS(SELECT 1 FROM transcript t WHERE t.media_item_id = m.id) AS has_transcript,\n"
                      "       EXISTS(SELECT 1 FROM analysis a   WHERE a.media_item_id = m.id) AS has_analysis\n"
                      "FROM media_item m\n"
                      "WHERE 1=1";
    if (filter.kind)
        sql += " AND m.kind = ?";
    if (filter.since)
        sql += " AND m.created_at >= ?";
    if (filter.before)
        sql += " AND m.created_at < ?";
    sql += " ORDER BY m.created_at DESC LIMIT ?";

    auto statement = connection.prepare(sql);
    // The placeholders are numbered by position, so these checks must follow the same order as
    // those that built the SQL. With only before set, it takes index 1 and the limit index 2.
    int index = 0;
    if (filter.kind)
        statement.bind(++index, *filter.kind);
    if (filter.since)
        statement.bind(++index, *filter.since);
    if (filter.before)
        statement.bind(++index, *filter.before);
    statement.bind(++index, filter.limit);

    std::vector<ListRow> rows;
    while (statement.step()) {
        const auto row = statement.row();
        rows.push_back({
            .id = row.get<std::string>("id"),
            .kind = row.get<std::string>("kind"),
            .created_at = row.get<double>("created_at"),
            .title = row.get<std::optional<std::string>>("title"),
            .duration_ms = row.get<std::int64_t>("duration_ms"),
            .has_transcript = row.get<bool>("has_transcript"),
            .has_analysis = row.get<bool>("has_analysis"),
        });
    }
    return rows;
}

nlohmann::json listResponseJson(const std::vector<ListRow> &rows)
{
    auto items = nlohmann::json::array();
    for (const auto &row : rows) {
        nlohmann::json item = {
            {"id", row.id},
            {"kind", row.kind},
            {"created_at", isoTime(row.created_at)},
            {"duration_ms", row.duration_ms},
            {"has_transcript", row.has_transcript},
            {"has_analysis", row.has_analysis},
        };
        // A null title leaves the key out, while an empty title is kept as "".
        if (row.title)
            item["title"] = *row.title;
        items.push_back(std::move(item));
    }
    return {{"items", std::move(items)}};
}

} // namespace vesk::companion
