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
#include "Models/MeetingAnalysis.h"
#include "Models/Timestamp.h"
#include "Models/Transcript.h"
#include "Models/Uuid.h"

namespace vesk {

/// One dictation text with its language, as the vocabulary analysis reads it.
struct DictationText {
    std::string text;
    std::string language;

    friend bool operator==(const DictationText &, const DictationText &) = default;
};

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

    // Meeting notes: at most one notes row per item, topics and action items as JSON text.

    /// Replaces the item's notes. A present `noteRelPath` becomes the item's note path; the
    /// notes' title, trimmed, becomes the item's title only when the item has none.
    void saveAnalysis(const MeetingAnalysis &analysis, const std::optional<std::string> &markdown,
                      const std::optional<std::string> &noteRelPath, const std::optional<std::string> &instructions,
                      const Uuid &id);
    static void saveAnalysis(db::Connection &connection, const MeetingAnalysis &analysis,
                             const std::optional<std::string> &markdown, const std::optional<std::string> &noteRelPath,
                             const std::optional<std::string> &instructions, const Uuid &id);
    std::optional<std::string> loadAnalysisMarkdown(const Uuid &id);
    std::optional<std::string> loadAnalysisInstructions(const Uuid &id);
    /// The stored notes without title; topics or action items that do not decode read as empty.
    std::optional<MeetingAnalysis> loadAnalysis(const Uuid &id);
    bool hasAnalysis(const Uuid &id);
    /// Changes nothing when the item has no notes.
    void updateAnalysisMarkdown(const std::string &markdown, const Uuid &id);

    // Cloud transcription jobs in flight: at most one per item.

    /// Replaces the item's pending job.
    void savePendingJob(const Uuid &mediaItemID, const std::string &cloudJobID, Timestamp startedAt,
                        const std::string &language);
    std::optional<PendingJobRecord> loadPendingJob(const Uuid &id);
    std::vector<PendingJobRecord> loadPendingJobs();
    void deletePendingJob(const Uuid &id);
    /// The jobs to offer the queue at start-up, in row order. In the same transaction it removes
    /// the pending rows whose item is gone or already has a transcript.
    std::vector<ResumableJob> resumablePendingJobs();

    // Meta values: free key and value texts.

    std::optional<std::string> meta(const std::string &key);
    /// Replaces the value of an existing key.
    void setMeta(const std::string &key, const std::string &value);
    static void setMeta(db::Connection &connection, const std::string &key, const std::string &value);

    // Vocabulary: key terms per target application (bundle id). A term is looked up with full
    // Unicode case folding, so one application never holds two terms that differ only in case.

    /// Adds a term typed by the user, or makes the existing term manual with the typed letter
    /// case and a weight of at least 1000. A blank term is ignored.
    void addManualKeyword(const std::string &term, const std::string &bundleId);
    /// Adds 100 times the confidence to the term's weight, or stores it as a new suggestion.
    /// A blank term, and a confidence that is not a finite number above 0, are ignored.
    void upsertLLMKeyword(const std::string &term, double confidence, const std::string &bundleId);
    void deleteKeyword(std::int64_t id);
    /// Removes the application's suggested terms; its manual terms stay.
    void deleteLLMKeywords(const std::string &bundleId);
    /// The application's terms, highest weight first, newer first among equal weights.
    std::vector<std::string> topVocabulary(const std::string &bundleId, std::int64_t limit);
    /// The newest non-empty dictation texts of the application, newest first.
    std::vector<DictationText> dictationTexts(const std::string &bundleId, std::int64_t limit);
    std::int64_t dictationCount(const std::string &bundleId);
    /// Every term, by bundle id, then as topVocabulary orders them; observed as mediaItemRows is.
    db::Observation vocabularyKeywords(db::Executor executor, RowsHandler<VocabularyKeywordRecord> onChange,
                                       ErrorHandler onError);
    /// Every application with a dictation or a term, by name (ASCII case ignored, unnamed first),
    /// then bundle id; observed as mediaItemRows is.
    db::Observation vocabularyApps(db::Executor executor, RowsHandler<VocabularyAppRow> onChange,
                                   ErrorHandler onError);

    /// The connection queue, for a caller that writes several items in one transaction.
    const std::shared_ptr<db::Database> &dbQueue() const { return dbQueue_; }

private:
    static std::optional<VocabularyKeywordRecord> findKeywordCaseInsensitive(db::Connection &connection,
                                                                             const std::string &term,
                                                                             const std::string &bundleId);
    static void deleteFTSRows(db::Connection &connection, const std::string &id);
    static void replaceSegments(db::Connection &connection, std::vector<SegmentRecord> &segments,
                                const std::string &id);

    std::shared_ptr<db::Database> dbQueue_;
};

} // namespace vesk
