#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Database/Database.h"
#include "Database/Records.h"
#include "Models/DictationTranscript.h"
#include "Models/MediaKind.h"
#include "Models/Transcript.h"
#include "Models/Uuid.h"

namespace vesk {

/// The application's only reader and writer of the library database.
///
/// Every operation is synchronous: it runs on the serialized connection, blocks the caller
/// until it is done and throws db::DatabaseError unchanged when a statement fails. A write is
/// one transaction and leaves the database as it was when it fails. The operations that take a
/// db::Connection run inside the caller's open write transaction and commit nothing themselves.
/// Items are looked up by the lower-case text of their UUID (key()). Files on disk are never
/// touched: callers delete an item's files themselves.
class MediaRepository {
public:
    template<typename Row>
    using RowsHandler = std::function<void(std::vector<Row>)>;
    using ErrorHandler = std::function<void(const db::DatabaseError &)>;

    explicit MediaRepository(std::shared_ptr<db::Database> dbQueue);

    static std::string key(const Uuid &id) { return id.lowercase(); }

    // Media items.

    /// A plain insert: a duplicate id or audio path fails with the constraint error.
    void insertMediaItem(const MediaItemRecord &record);
    static void insertMediaItem(db::Connection &connection, const MediaItemRecord &record);
    std::optional<MediaItemRecord> mediaItem(const Uuid &id);
    std::int64_t mediaItemCount();
    /// Removes the item with its transcript, segments, full-text rows, notes and pending job.
    void deleteMediaItem(const Uuid &id);
    /// Removes every item of the kind, as deleteMediaItem does.
    void deleteAllMediaItems(MediaKind kind);
    /// Trims the title; an absent or blank one is stored as NULL.
    void setTitle(const std::optional<std::string> &title, const Uuid &id);
    std::set<std::string> existingAudioRelPaths(MediaKind kind);

    /// The items of the kind, newest first, as MediaItemRow lists: the first at once, then one
    /// after every committed change to the items or transcripts. Delivered through `executor`;
    /// a failing query calls `onError` and ends the observation.
    db::Observation mediaItemRows(MediaKind kind, db::Executor executor, RowsHandler<MediaItemRow> onChange,
                                  ErrorHandler onError);
    /// The dictations, newest first, observed as mediaItemRows is.
    db::Observation dictationRows(db::Executor executor, RowsHandler<DictationListRow> onChange,
                                  ErrorHandler onError);

    // Transcripts: one transcript row, its segments in order and one full-text row per segment.

    /// Replaces the item's transcript; fails on the foreign key when the item does not exist.
    void saveTranscript(const Transcript &transcript, const Uuid &id);
    static void saveTranscript(db::Connection &connection, const Transcript &transcript, const Uuid &id);
    /// Stores a dictation result as the item's transcript with model "dictation" and one segment.
    void saveDictationTranscript(const DictationTranscript &dictation, const Uuid &id);
    static void saveDictationTranscript(db::Connection &connection, const DictationTranscript &dictation,
                                        const Uuid &id);
    std::optional<Transcript> loadTranscript(const Uuid &id);
    std::optional<DictationTranscript> loadDictationTranscript(const Uuid &id);
    bool hasTranscript(const Uuid &id);
    /// Removes the transcript with its segments and full-text rows; the item stays.
    void deleteTranscript(const Uuid &id);

private:
    static void deleteFTSRows(db::Connection &connection, const std::string &id);
    static void replaceSegments(db::Connection &connection, std::vector<SegmentRecord> &segments,
                                const std::string &id);

    std::shared_ptr<db::Database> dbQueue_;
};

} // namespace vesk
