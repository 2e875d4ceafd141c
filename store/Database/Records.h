#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Database/Database.h"
#include "Models/MediaKind.h"
#include "Models/Uuid.h"

// The library tables as typed records, and the rows of the list queries. Each field maps to
// the column of its name in snake case; ids are lower-case UUID text, times are seconds since
// 1970, durations ending in Ms are milliseconds.

namespace vesk {

/// `media_item`: one library item.
struct MediaItemRecord {
    std::string id;
    MediaKind kind = MediaKind::recording;
    double createdAt = 0;
    std::optional<std::string> title;
    std::string audioRelPath;
    std::int64_t audioSizeBytes = 0;
    std::int64_t durationMs = 0;
    bool multichannel = false;
    std::optional<std::string> originalFilename;
    std::optional<std::string> noteRelPath;
    std::optional<std::string> targetBundleId;
    std::optional<std::string> targetAppName;

    static MediaItemRecord decode(const db::Row &row);
    friend bool operator==(const MediaItemRecord &, const MediaItemRecord &) = default;
};

/// `transcript`: the transcript header of one item.
struct TranscriptRecord {
    std::string mediaItemId;
    std::string model;
    std::string language;
    std::int64_t durationMs = 0;
    double createdAt = 0;
    std::string plainText;
    std::optional<double> transcriptionDurationSeconds;

    static TranscriptRecord decode(const db::Row &row);
};

/// `segment`: one timed segment. `id` is absent until the row is inserted.
struct SegmentRecord {
    std::optional<std::int64_t> id;
    std::string mediaItemId;
    std::int64_t seq = 0;
    std::int64_t startMs = 0;
    std::int64_t endMs = 0;
    std::string text;
    std::optional<std::int64_t> speaker;
    std::optional<std::string> sentiment;
    std::optional<std::int64_t> channel;

    static SegmentRecord decode(const db::Row &row);
};

/// `analysis`: the meeting notes of one item; topics and action items as JSON array text.
struct AnalysisRecord {
    std::string mediaItemId;
    std::optional<std::string> type;
    std::string summary;
    std::string topicsJson = "[]";
    std::string actionItemsJson = "[]";
    std::optional<std::string> markdown;
    double createdAt = 0;
    std::optional<std::string> instructions;

    static AnalysisRecord decode(const db::Row &row);
};

/// `pending_job`: a submitted cloud transcription job.
struct PendingJobRecord {
    std::string mediaItemId;
    std::string cloudJobId;
    double startedAt = 0;
    std::string language = "auto";

    static PendingJobRecord decode(const db::Row &row);
    friend bool operator==(const PendingJobRecord &, const PendingJobRecord &) = default;
};

/// `meta`: a free key and value text.
struct MetaRecord {
    std::string key;
    std::string value;

    static MetaRecord decode(const db::Row &row);
};

/// `vocabulary_keyword`: one key term of one target application.
struct VocabularyKeywordRecord {
    enum class Source { manual, llm };

    std::optional<std::int64_t> id;
    std::string targetBundleId;
    std::string keyword;
    Source source = Source::manual;
    double weight = 0;
    double createdAt = 0;

    static VocabularyKeywordRecord decode(const db::Row &row);
    friend bool operator==(const VocabularyKeywordRecord &, const VocabularyKeywordRecord &) = default;
};

std::string_view toString(VocabularyKeywordRecord::Source source);
std::optional<VocabularyKeywordRecord::Source> vocabularySourceFromString(std::string_view text);

/// The list entry of a recording or import.
struct MediaItemRow {
    std::string id;
    MediaKind kind = MediaKind::recording;
    double createdAt = 0;
    std::optional<std::string> title;
    std::string audioRelPath;
    std::int64_t audioSizeBytes = 0;
    std::int64_t durationMs = 0;
    bool multichannel = false;
    std::optional<std::string> originalFilename;
    std::optional<std::string> noteRelPath;
    bool hasTranscript = false;

    static MediaItemRow decode(const db::Row &row);
    friend bool operator==(const MediaItemRow &, const MediaItemRow &) = default;
};

/// The history entry of a dictation; a dictation without transcript has empty text and language.
struct DictationListRow {
    std::string id;
    double createdAt = 0;
    std::string audioRelPath;
    std::string text;
    std::string language;
    std::int64_t durationMs = 0;
    std::optional<double> transcriptionDurationSeconds;

    static DictationListRow decode(const db::Row &row);
    friend bool operator==(const DictationListRow &, const DictationListRow &) = default;
};

/// One target application in the vocabulary settings.
struct VocabularyAppRow {
    std::string bundleId;
    std::optional<std::string> appName;
    std::int64_t dictationCount = 0;

    const std::string &displayName() const { return appName ? *appName : bundleId; }

    static VocabularyAppRow decode(const db::Row &row);
    friend bool operator==(const VocabularyAppRow &, const VocabularyAppRow &) = default;
};

/// A cloud job in flight, as offered to the transcription queue at start-up.
struct ResumableJob {
    Uuid mediaItemID;
    std::string audioRelPath;
    std::string displayName;
    bool multichannel = false;
    std::string language;

    friend bool operator==(const ResumableJob &, const ResumableJob &) = default;
};

// Plain inserts: a duplicate key or unique value fails with the constraint error.
void insert(db::Connection &connection, const MediaItemRecord &record);
void insert(db::Connection &connection, const TranscriptRecord &record);
/// Sets `record.id` to the id SQLite assigned.
void insert(db::Connection &connection, SegmentRecord &record);
/// The plain insert of segments, prepared once for the many rows of one transcript.
class SegmentInserter {
public:
    explicit SegmentInserter(db::Connection &connection);
    /// Sets `record.id` to the id SQLite assigned.
    void insert(SegmentRecord &record);

private:
    db::Statement statement_;
};
void insert(db::Connection &connection, const AnalysisRecord &record);
// Inserts that replace the row with the same key.
void insertOrReplace(db::Connection &connection, const PendingJobRecord &record);
void insertOrReplace(db::Connection &connection, const MetaRecord &record);

} // namespace vesk

namespace vesk::db {
template<>
struct ColumnValue<MediaKind> {
    static MediaKind read(const Row &row, int index, std::string_view column);
};
template<>
struct ColumnValue<VocabularyKeywordRecord::Source> {
    static VocabularyKeywordRecord::Source read(const Row &row, int index, std::string_view column);
};
} // namespace vesk::db
