/*
 * Stores, looks up and deletes media items, and keeps observed lists of them up to date. The
 * methods run their SQL in read or write blocks on the shared dbQueue_, and item ids are turned
 * into text by key() before they are bound. Deletion takes two steps in one write block:
 * deleteFTSRows clears the full-text rows while the segment rows still exist, then the item rows
 * go. The two list methods pass a query, a row decoder and the callbacks to the queue's observe
 * instead of returning rows.
 */
#include "Database/MediaRepository.h"

#include "Models/UnicodeText.h"

namespace vesk {
namespace {

// Gives setTitle one form for "no title": an absent title and one of spaces only both become
// nullopt, so the column never receives an empty text from here.
std::optional<std::string> trimmedTitle(const std::optional<std::string> &title)
{
    if (!title)
        return std::nullopt;
    auto trimmed = trimmedWhitespace(*title);
    if (trimmed.empty())
        return std::nullopt;
    return trimmed;
}

} // namespace

MediaRepository::MediaRepository(std::shared_ptr<db::Database> dbQueue)
    : dbQueue_(std::move(dbQueue))
{
}

void MediaRepository::insertMediaItem(const MediaItemRecord &record)
{
    dbQueue_->write([&](db::Connection &connection) { insertMediaItem(connection, record); });
}

void MediaRepository::insertMediaItem(db::Connection &connection, const MediaItemRecord &record)
{
    insert(connection, record);
}

std::optional<MediaItemRecord> MediaRepository::mediaItem(const Uuid &id)
{
    return dbQueue_->read([&](db::Connection &connection) -> std::optional<MediaItemRecord> {
        auto statement = connection.prepare("SELECT * FROM media_item WHERE id = ?");
        statement.bindAll(key(id));
        if (!statement.step())
            return std::nullopt;
        return MediaItemRecord::decode(statement.row());
    });
}

std::int64_t MediaRepository::mediaItemCount()
{
    return dbQueue_->read([](db::Connection &connection) {
        auto statement = connection.prepare("SELECT COUNT(*) FROM media_item");
        // COUNT(*) without GROUP BY yields exactly one row, 0 for an empty table, so the result of
        // step() needs no check.
        statement.step();
        return statement.row().int64(0);
    });
}

// A segment's id is also the rowid of its full-text row, so the ids are read from segment first.
// Call this before the segment rows are removed and in the same transaction; afterwards the
// full-text rows could no longer be found.
void MediaRepository::deleteFTSRows(db::Connection &connection, const std::string &id)
{
    std::vector<std::int64_t> segmentIds;
    auto select = connection.prepare("SELECT id FROM segment WHERE media_item_id = ?");
    select.bindAll(id);
    while (select.step())
        segmentIds.push_back(select.row().int64(0));
    auto remove = connection.prepare("DELETE FROM segment_fts WHERE rowid = ?");
    for (const auto segmentId : segmentIds) {
        // One prepared statement serves all ids, so it must be reset before the next id is bound.
        remove.reset();
        remove.bindAll(segmentId).run();
    }
}

void MediaRepository::deleteMediaItem(const Uuid &id)
{
    dbQueue_->write([&](db::Connection &connection) {
        // This comes first because removing the item also removes its segments, which the lookup
        // needs.
        deleteFTSRows(connection, key(id));
        connection.prepare("DELETE FROM media_item WHERE id = ?").bindAll(key(id)).run();
    });
}

void MediaRepository::deleteAllMediaItems(MediaKind kind)
{
    dbQueue_->write([&](db::Connection &connection) {
        // Collecting the ids and deleting by kind share one write transaction, so both see the
        // same set of items.
        std::vector<std::string> ids;
        auto select = connection.prepare("SELECT id FROM media_item WHERE kind = ?");
        select.bindAll(kind);
        while (select.step())
            ids.push_back(select.row().text(0));
        for (const auto &id : ids)
            deleteFTSRows(connection, id);
        connection.prepare("DELETE FROM media_item WHERE kind = ?").bindAll(kind).run();
    });
}

void MediaRepository::setTitle(const std::optional<std::string> &title, const Uuid &id)
{
    dbQueue_->write([&](db::Connection &connection) {
        // An unknown id matches no row, and the call then changes nothing.
        connection.prepare("UPDATE media_item SET title = ? WHERE id = ?").bindAll(trimmedTitle(title), key(id)).run();
    });
}

std::set<std::string> MediaRepository::existingAudioRelPaths(MediaKind kind)
{
    return dbQueue_->read([&](db::Connection &connection) {
        std::set<std::string> paths;
        auto statement = connection.prepare("SELECT audio_rel_path FROM media_item WHERE kind = ?");
        statement.bindAll(kind);
        while (statement.step())
            paths.insert(statement.row().text(0));
        return paths;
    });
}

db::Observation MediaRepository::mediaItemRows(MediaKind kind, db::Executor executor,
                                               RowsHandler<MediaItemRow> onChange, ErrorHandler onError)
{
    // EXISTS adds a yes/no column without joining, so an item appears once whatever transcript
    // holds. The binder captures kind by value because the query runs again after this method has
    // returned.
    return dbQueue_->observe<MediaItemRow>(
        "SELECT m.*,\n       EXISTS(SELECT 1 FROM transcript t\n              WHERE t.media_item_id = m.id) AS "
        "has_transcript\nFROM media_item m\nWHERE m.kind = ?\nORDER BY m.created_at DESC",
        [kind](db::Statement &statement) { statement.bindAll(kind); }, &MediaItemRow::decode, std::move(executor),
        std::move(onChange), std::move(onError));
}

db::Observation MediaRepository::dictationRows(db::Executor executor, RowsHandler<DictationListRow> onChange,
                                               ErrorHandler onError)
{
    // The LEFT JOIN keeps dictations that have no transcript yet: their text and language read as
    // '', while the transcription duration stays NULL. The kind is written into the SQL, so the
    // binder is empty.
    return dbQueue_->observe<DictationListRow>(
        "SELECT m.id, m.created_at, m.audio_rel_path,\n       COALESCE(t.plain_text, '') AS text,\n       "
        "COALESCE(t.language, '')   AS language,\n       m.duration_ms,\n       "
        "t.transcription_duration_seconds\nFROM media_item m\nLEFT JOIN transcript t ON t.media_item_id = "
        "m.id\nWHERE m.kind = 'dictation'\nORDER BY m.created_at DESC",
        {}, &DictationListRow::decode, std::move(executor), std::move(onChange), std::move(onError));
}

} // namespace vesk
