// Transcripts, their segments and the full-text rows of the segments.

#include "Database/MediaRepository.h"

namespace vesk {

// Swaps all segments of one item for the given ones, on the caller's connection so that it belongs
// to the caller's write. The vector is not const because inserting fills in each segment's id.
void MediaRepository::replaceSegments(db::Connection &connection, std::vector<SegmentRecord> &segments,
                                      const std::string &id)
{
    // Full-text rows hold just a rowid and the text, so an item's rows can be traced only through
    // its segments. They have to go while the segment rows still exist.
    deleteFTSRows(connection, id);
    connection.prepare("DELETE FROM segment WHERE media_item_id = ?").bindAll(id).run();
    // Both statements are prepared once per transcript, not once per segment.
    SegmentInserter insertSegment(connection);
    auto indexText = connection.prepare("INSERT INTO segment_fts(rowid, text) VALUES (?, ?)");
    for (auto &segment : segments) {
        insertSegment.insert(segment);
        // SQLite refuses new bindings on a statement that has been stepped and not reset, so this
        // comes before each bind; on the first pass it has no effect.
        indexText.reset();
        // The id was empty until the insert above set it. Using it as the rowid is what ties the
        // full-text row to its segment.
        indexText.bindAll(*segment.id, segment.text).run();
    }
}

// Wraps the overload below in a write of its own; code that already holds a connection inside a
// write calls that overload directly.
void MediaRepository::saveTranscript(const Transcript &transcript, const Uuid &id)
{
    dbQueue_->write([&](db::Connection &connection) { saveTranscript(connection, transcript, id); });
}

void MediaRepository::saveTranscript(db::Connection &connection, const Transcript &transcript, const Uuid &id)
{
    const std::string itemId = key(id);
    // Removing the old row first makes a repeated save a replacement. For an unknown item the
    // insert that follows fails with a database error.
    connection.prepare("DELETE FROM transcript WHERE media_item_id = ?").bindAll(itemId).run();
    // The last field, the time that transcribing took, is not part of a Transcript and is stored
    // as NULL.
    insert(connection, TranscriptRecord{itemId, transcript.model, transcript.language, transcript.durationMs,
                                        secondsSince1970(transcript.createdAt), transcript.plainText(),
                                        std::nullopt});
    std::vector<SegmentRecord> segments;
    segments.reserve(transcript.segments.size());
    // The position in the list becomes seq, counted from 0, and loadTranscript sorts by it to
    // restore the order.
    for (std::size_t seq = 0; seq < transcript.segments.size(); ++seq) {
        const auto &segment = transcript.segments[seq];
        segments.push_back({std::nullopt, itemId, std::int64_t(seq), segment.startMs, segment.endMs, segment.text,
                            segment.speaker, segment.sentiment, segment.channel});
    }
    replaceSegments(connection, segments, itemId);
}

void MediaRepository::saveDictationTranscript(const DictationTranscript &dictation, const Uuid &id)
{
    dbQueue_->write([&](db::Connection &connection) { saveDictationTranscript(connection, dictation, id); });
}

void MediaRepository::saveDictationTranscript(db::Connection &connection, const DictationTranscript &dictation,
                                              const Uuid &id)
{
    // Fractions of a millisecond are cut off: 2.3456 seconds becomes 2345.
    const std::int64_t durationMs = millisecondsFromSeconds(dictation.audioDurationSeconds);
    const std::string itemId = key(id);
    connection.prepare("DELETE FROM transcript WHERE media_item_id = ?").bindAll(itemId).run();
    insert(connection, TranscriptRecord{itemId, "dictation", dictation.language, durationMs,
                                        secondsSince1970(dictation.createdAt), dictation.text,
                                        dictation.transcriptionDurationSeconds});
    // A dictation is stored as one segment from 0 to its full length, which makes its text
    // searchable through the same full-text table as other transcripts.
    std::vector<SegmentRecord> segments{{std::nullopt, itemId, 0, 0, durationMs, dictation.text}};
    replaceSegments(connection, segments, itemId);
}

// Header and segments are fetched within one read. No header row gives nullopt, while a header
// without segments gives a transcript with an empty list.
std::optional<Transcript> MediaRepository::loadTranscript(const Uuid &id)
{
    return dbQueue_->read([&](db::Connection &connection) -> std::optional<Transcript> {
        auto header = connection.prepare("SELECT * FROM transcript WHERE media_item_id = ?");
        header.bindAll(key(id));
        if (!header.step())
            return std::nullopt;
        const auto record = TranscriptRecord::decode(header.row());
        Transcript transcript{record.model, record.language, record.durationMs,
                              fromSecondsSince1970(record.createdAt), {}};
        // Without the ORDER BY the rows could come in any order.
        auto segments = connection.prepare("SELECT * FROM segment WHERE media_item_id = ? ORDER BY seq ASC");
        segments.bindAll(key(id));
        while (segments.step()) {
            const auto segment = SegmentRecord::decode(segments.row());
            transcript.segments.push_back({segment.startMs, segment.endMs, segment.text, segment.speaker,
                                           segment.sentiment, segment.channel});
        }
        return transcript;
    });
}

// Builds the dictation from the transcript row alone and does not look at segments. The length
// comes back in whole milliseconds, so 2345 reads as 2.345 seconds, and a NULL transcription time
// reads as 0.
std::optional<DictationTranscript> MediaRepository::loadDictationTranscript(const Uuid &id)
{
    return dbQueue_->read([&](db::Connection &connection) -> std::optional<DictationTranscript> {
        auto statement = connection.prepare("SELECT * FROM transcript WHERE media_item_id = ?");
        statement.bindAll(key(id));
        if (!statement.step())
            return std::nullopt;
        const auto record = TranscriptRecord::decode(statement.row());
        return DictationTranscript{id,
                                   fromSecondsSince1970(record.createdAt),
                                   record.plainText,
                                   record.language,
                                   double(record.durationMs) / 1000.0,
                                   record.transcriptionDurationSeconds.value_or(0)};
    });
}

bool MediaRepository::hasTranscript(const Uuid &id)
{
    return dbQueue_->read([&](db::Connection &connection) {
        auto statement = connection.prepare("SELECT 1 FROM transcript WHERE media_item_id = ?");
        statement.bindAll(key(id));
        return statement.step();
    });
}

// Leaves the media item itself in place. The order is the one replaceSegments needs, full-text
// rows before segments, and an item without a transcript passes through without an error.
void MediaRepository::deleteTranscript(const Uuid &id)
{
    dbQueue_->write([&](db::Connection &connection) {
        const std::string itemId = key(id);
        deleteFTSRows(connection, itemId);
        connection.prepare("DELETE FROM segment WHERE media_item_id = ?").bindAll(itemId).run();
        connection.prepare("DELETE FROM transcript WHERE media_item_id = ?").bindAll(itemId).run();
    });
}

} // namespace vesk
