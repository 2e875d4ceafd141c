/*
 * Maps rows of the library database to typed records and writes records back as SQL inserts. Each
 * `decode` reads its columns by name inside `fromTable`, which puts the table in front of a
 * decoding error. Enum columns go through the `ColumnValue` specializations at the end, which read
 * text and reject values they do not know. The insert functions prepare a statement, bind the
 * fields by position and run it, so column list, placeholders and bind arguments must stay in one
 * order. Segments go through `SegmentInserter`, which keeps its statement for many rows and writes
 * the new id back into the record.
 */
#include "Database/Records.h"

namespace vesk {

using db::Row;

namespace {

/// Runs the decoding of a row read from `table`; a decoding error then names the table as well
/// as the column.
template<typename Decode>
auto fromTable(std::string_view table, Decode &&decode) -> decltype(decode())
{
    // `decode` has to run inside this block: the column getters throw while the record is being
    // built, and outside it their errors would carry no table name.
    try {
        return decode();
    } catch (const db::DatabaseError &error) {
        // Other database errors pass through unchanged; the bare `throw` keeps the original
        // exception object instead of a copy.
        if (!error.isDecodingError())
            throw;
        // With table "meta" and the error "missing column value", the new text is "table meta:
        // missing column value". The result is again a decoding error, so callers can still test
        // for that.
        throw db::DatabaseError::decoding("table " + std::string(table) + ": " + error.what());
    }
}

} // namespace

MediaItemRecord MediaItemRecord::decode(const Row &row)
{
    // The braces fill the struct by position, so this list must follow the member order in the
    // header. The last four values share one type, so swapping two of them would compile and
    // silently mix up the fields. Braced values are evaluated left to right, which means that the
    // first bad column is the one reported.
    return fromTable("media_item", [&]() -> MediaItemRecord {
        return {row.get<std::string>("id"),
                row.get<MediaKind>("kind"),
                row.get<double>("created_at"),
                row.get<std::optional<std::string>>("title"),
                row.get<std::string>("audio_rel_path"),
                row.get<std::int64_t>("audio_size_bytes"),
                row.get<std::int64_t>("duration_ms"),
                row.get<bool>("multichannel"),
                row.get<std::optional<std::string>>("original_filename"),
                row.get<std::optional<std::string>>("note_rel_path"),
                row.get<std::optional<std::string>>("target_bundle_id"),
                row.get<std::optional<std::string>>("target_app_name")};
    });
}

TranscriptRecord TranscriptRecord::decode(const Row &row)
{
    // A NULL is accepted just for `transcription_duration_seconds`; in the other columns it is a
    // decoding error, such as "column model is NULL".
    return fromTable("transcript", [&]() -> TranscriptRecord {
        return {row.get<std::string>("media_item_id"),
                row.get<std::string>("model"),
                row.get<std::string>("language"),
                row.get<std::int64_t>("duration_ms"),
                row.get<double>("created_at"),
                row.get<std::string>("plain_text"),
                row.get<std::optional<double>>("transcription_duration_seconds")};
    });
}

SegmentRecord SegmentRecord::decode(const Row &row)
{
    return fromTable("segment", [&]() -> SegmentRecord {
        return {row.get<std::optional<std::int64_t>>("id"),
                row.get<std::string>("media_item_id"),
                row.get<std::int64_t>("seq"),
                row.get<std::int64_t>("start_ms"),
                row.get<std::int64_t>("end_ms"),
                row.get<std::string>("text"),
                row.get<std::optional<std::int64_t>>("speaker"),
                row.get<std::optional<std::string>>("sentiment"),
                row.get<std::optional<std::int64_t>>("channel")};
    });
}

AnalysisRecord AnalysisRecord::decode(const Row &row)
{
    // `topics_json` and `action_items_json` are taken over as raw text. Nothing here parses them,
    // so malformed JSON is not noticed at this point.
    return fromTable("analysis", [&]() -> AnalysisRecord {
        return {row.get<std::string>("media_item_id"),
                row.get<std::optional<std::string>>("type"),
                row.get<std::string>("summary"),
                row.get<std::string>("topics_json"),
                row.get<std::string>("action_items_json"),
                row.get<std::optional<std::string>>("markdown"),
                row.get<double>("created_at"),
                row.get<std::optional<std::string>>("instructions")};
    });
}

PendingJobRecord PendingJobRecord::decode(const Row &row)
{
    return fromTable("pending_job", [&]() -> PendingJobRecord {
        return {row.get<std::string>("media_item_id"), row.get<std::string>("cloud_job_id"),
                row.get<double>("started_at"), row.get<std::string>("language")};
    });
}

MetaRecord MetaRecord::decode(const Row &row)
{
    return fromTable("meta", [&]() -> MetaRecord {
        return {row.get<std::string>("key"), row.get<std::string>("value")};
    });
}

VocabularyKeywordRecord VocabularyKeywordRecord::decode(const Row &row)
{
    return fromTable("vocabulary_keyword", [&]() -> VocabularyKeywordRecord {
        return {row.get<std::optional<std::int64_t>>("id"),
                row.get<std::string>("target_bundle_id"),
                row.get<std::string>("keyword"),
                row.get<VocabularyKeywordRecord::Source>("source"),
                row.get<double>("weight"),
                row.get<double>("created_at")};
    });
}

// These texts are what the vocabulary table stores, and `vocabularySourceFromString` must accept
// the same ones. Everything except `manual` becomes "llm", so a further enumerator needs its own
// branch here or it would be written as "llm".
std::string_view toString(VocabularyKeywordRecord::Source source)
{
    return source == VocabularyKeywordRecord::Source::manual ? "manual" : "llm";
}

// The match is exact and case-sensitive. Unknown text such as "typed" gives an empty result, which
// the column reader below turns into a decoding error.
std::optional<VocabularyKeywordRecord::Source> vocabularySourceFromString(std::string_view text)
{
    if (text == "manual")
        return VocabularyKeywordRecord::Source::manual;
    if (text == "llm")
        return VocabularyKeywordRecord::Source::llm;
    return std::nullopt;
}

MediaItemRow MediaItemRow::decode(const Row &row)
{
    // `has_transcript` is not among the columns the insert below fills, so the list query has to
    // compute it under that name. The two target application columns are not read and may be left
    // out of the query.
    return fromTable("media_item", [&]() -> MediaItemRow {
        return {row.get<std::string>("id"),
                row.get<MediaKind>("kind"),
                row.get<double>("created_at"),
                row.get<std::optional<std::string>>("title"),
                row.get<std::string>("audio_rel_path"),
                row.get<std::int64_t>("audio_size_bytes"),
                row.get<std::int64_t>("duration_ms"),
                row.get<bool>("multichannel"),
                row.get<std::optional<std::string>>("original_filename"),
                row.get<std::optional<std::string>>("note_rel_path"),
                row.get<bool>("has_transcript")};
    });
}

DictationListRow DictationListRow::decode(const Row &row)
{
    // `text` and `language` are read as plain strings, where NULL is an error. For a dictation
    // without transcript the query must therefore deliver empty strings, for example by COALESCE
    // over an outer join.
    return fromTable("media_item", [&]() -> DictationListRow {
        return {row.get<std::string>("id"),
                row.get<double>("created_at"),
                row.get<std::string>("audio_rel_path"),
                row.get<std::string>("text"),
                row.get<std::string>("language"),
                row.get<std::int64_t>("duration_ms"),
                row.get<std::optional<double>>("transcription_duration_seconds")};
    });
}

VocabularyAppRow VocabularyAppRow::decode(const Row &row)
{
    // The three names are the query's aliases, since the table itself calls the first two
    // `target_bundle_id` and `target_app_name`. Errors still name `media_item`.
    return fromTable("media_item", [&]() -> VocabularyAppRow {
        return {row.get<std::string>("bundle_id"), row.get<std::optional<std::string>>("app_name"),
                row.get<std::int64_t>("dictation_count")};
    });
}

// Twelve columns, twelve placeholders and twelve arguments belong together by position; a new
// field has to be added at the same place in all three. Absent optionals are stored as NULL, not
// as empty text.
void insert(db::Connection &connection, const MediaItemRecord &r)
{
    connection
        .prepare("INSERT INTO media_item (id, kind, created_at, title, audio_rel_path, audio_size_bytes, "
                 "duration_ms, multichannel, original_filename, note_rel_path, target_bundle_id, "
                 "target_app_name) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
        .bindAll(r.id, r.kind, r.createdAt, r.title, r.audioRelPath, r.audioSizeBytes, r.durationMs, r.multichannel,
                 r.originalFilename, r.noteRelPath, r.targetBundleId, r.targetAppName)
        .run();
}

void insert(db::Connection &connection, const TranscriptRecord &r)
{
    connection
        .prepare("INSERT INTO transcript (media_item_id, model, language, duration_ms, created_at, plain_text, "
                 "transcription_duration_seconds) VALUES (?, ?, ?, ?, ?, ?, ?)")
        .bindAll(r.mediaItemId, r.model, r.language, r.durationMs, r.createdAt, r.plainText,
                 r.transcriptionDurationSeconds)
        .run();
}

// Prepares a statement for this one row. Loops over many segments should hold a `SegmentInserter`
// instead, which avoids preparing the same SQL again for each row.
void insert(db::Connection &connection, SegmentRecord &r)
{
    SegmentInserter(connection).insert(r);
}

// The statement is compiled against this connection's handle, so the inserter has to be used while
// that connection is still open.
SegmentInserter::SegmentInserter(db::Connection &connection)
    : statement_(connection.handle(), "INSERT INTO segment (id, media_item_id, seq, start_ms, end_ms, text, speaker, "
                                      "sentiment, channel) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)")
{
}

void SegmentInserter::insert(SegmentRecord &r)
{
    // SQLite refuses new bindings on a statement that has been stepped and not reset. Resetting
    // before the bind rather than after the run also covers an earlier insert that ended in an
    // exception.
    statement_.reset();
    // An empty `id` is bound as NULL, which lets SQLite choose the number. A record that already
    // carries an id is inserted under it, so passing the same record twice fails on the duplicate
    // key.
    statement_.bindAll(r.id, r.mediaItemId, r.seq, r.startMs, r.endMs, r.text, r.speaker, r.sentiment, r.channel)
        .run();
    // The last row id belongs to the connection, so it must be read before another insert runs
    // there. If `run()` throws, this line is skipped and `r.id` keeps its old value.
    r.id = statement_.lastInsertRowId();
}

void insert(db::Connection &connection, const AnalysisRecord &r)
{
    connection
        .prepare("INSERT INTO analysis (media_item_id, type, summary, topics_json, action_items_json, markdown, "
                 "created_at, instructions) VALUES (?, ?, ?, ?, ?, ?, ?, ?)")
        .bindAll(r.mediaItemId, r.type, r.summary, r.topicsJson, r.actionItemsJson, r.markdown, r.createdAt,
                 r.instructions)
        .run();
}

// REPLACE deletes the conflicting row and inserts a new one, so nothing of the earlier job
// survives: after "job-1" and then "job-2" for one item, a single row with "job-2" remains.
void insertOrReplace(db::Connection &connection, const PendingJobRecord &r)
{
    connection
        .prepare("INSERT OR REPLACE INTO pending_job (media_item_id, cloud_job_id, started_at, language) "
                 "VALUES (?, ?, ?, ?)")
        .bindAll(r.mediaItemId, r.cloudJobId, r.startedAt, r.language)
        .run();
}

void insertOrReplace(db::Connection &connection, const MetaRecord &r)
{
    connection.prepare("INSERT OR REPLACE INTO meta (key, value) VALUES (?, ?)").bindAll(r.key, r.value).run();
}

} // namespace vesk

namespace vesk::db {

// NULL already fails in the string read. Text that `mediaKindFromString` does not know, such as
// "Recording" with a capital, throws here with the column name; `fromTable` adds the table when
// the call comes from a record's `decode`.
MediaKind ColumnValue<MediaKind>::read(const Row &row, int index, std::string_view column)
{
    const auto text = ColumnValue<std::string>::read(row, index, column);
    const auto kind = mediaKindFromString(text);
    if (!kind)
        throw DatabaseError::decoding("column " + std::string(column) + " holds an unknown kind: " + text);
    return *kind;
}

// Follows the same two steps as the kind: read the text, then map it or throw. Falling back to a
// default source would hide a bad row and could write the wrong source back later.
VocabularyKeywordRecord::Source ColumnValue<VocabularyKeywordRecord::Source>::read(const Row &row, int index,
                                                                                   std::string_view column)
{
    const auto text = ColumnValue<std::string>::read(row, index, column);
    const auto source = vocabularySourceFromString(text);
    if (!source)
        throw DatabaseError::decoding("column " + std::string(column) + " holds an unknown source: " + text);
    return *source;
}

} // namespace vesk::db
