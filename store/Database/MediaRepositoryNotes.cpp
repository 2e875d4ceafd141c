// Meeting notes, cloud transcription jobs in flight and meta values.

#include <filesystem>

#include <nlohmann/json.hpp>

#include "Database/MediaRepository.h"
#include "Models/BoundedJson.h"
#include "Models/UnicodeText.h"

namespace vesk {
namespace {

// Writes JSON on one line and keeps non-ASCII characters as UTF-8. The replace handler puts U+FFFD
// in place of invalid UTF-8; the default handler would throw and make the whole save fail.
std::string compactJson(const nlohmann::ordered_json &json)
{
    return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string topicsJson(const std::vector<MeetingAnalysisTopic> &topics)
{
    // Starting from an explicit array makes an empty list "[]" rather than "null". One topic
    // gives, for example, [{"title":"Budget","description":"Costs"}].
    auto array = nlohmann::ordered_json::array();
    for (const auto &topic : topics)
        array.push_back({{"title", topic.title}, {"description", topic.description}});
    return compactJson(array);
}

/// The decoded list, or an empty one when the text does not decode.
template<typename T>
std::vector<T> decodedList(const std::string &text)
{
    // Decoding is all or nothing: for a list of strings, ["a", 1] throws at the number and returns
    // an empty list, not ["a"]. Catching here lets loadAnalysis still return the type and summary
    // when one list is damaged.
    try {
        return parseBoundedJson(text).get<std::vector<T>>();
    } catch (const std::exception &) {
        return {};
    }
}

} // namespace

void MediaRepository::saveAnalysis(const MeetingAnalysis &analysis, const std::optional<std::string> &markdown,
                                   const std::optional<std::string> &noteRelPath,
                                   const std::optional<std::string> &instructions, const Uuid &id)
{
    dbQueue_->write([&](db::Connection &connection) {
        saveAnalysis(connection, analysis, markdown, noteRelPath, instructions, id);
    });
}

void MediaRepository::saveAnalysis(db::Connection &connection, const MeetingAnalysis &analysis,
                                   const std::optional<std::string> &markdown,
                                   const std::optional<std::string> &noteRelPath,
                                   const std::optional<std::string> &instructions, const Uuid &id)
{
    // Both lists are turned into text before the first statement runs, so a failure here leaves
    // the database untouched.
    const std::string topics = topicsJson(analysis.topics);
    const std::string actionItems = compactJson(analysis.actionItems);
    const std::string itemId = key(id);

    // The old row goes before the new one is inserted, which keeps one notes row per item. The two
    // statements depend on the caller's transaction: if the insert fails, its rollback brings the
    // old notes back.
    connection.prepare("DELETE FROM analysis WHERE media_item_id = ?").bindAll(itemId).run();
    insert(connection, AnalysisRecord{itemId, analysis.type, analysis.summary, topics, actionItems, markdown,
                                      secondsSince1970(now()), instructions});
    // An absent path leaves the item's earlier note path in place; it does not clear it.
    if (noteRelPath) {
        connection.prepare("UPDATE media_item SET note_rel_path = ? WHERE id = ?")
            .bindAll(*noteRelPath, itemId)
            .run();
    }
    // The title is kept on the media item, not in the notes row. The WHERE clause tests for a
    // missing title within the update itself: if the first notes bring "Budget" and later ones
    // "Planning", the item stays "Budget". A title given through setTitle is kept in the same way.
    if (analysis.title) {
        const std::string title = trimmedWhitespace(*analysis.title);
        if (!title.empty()) {
            connection
                .prepare("UPDATE media_item SET title = ? WHERE id = ? AND (title IS NULL OR title = '')")
                .bindAll(title, itemId)
                .run();
        }
    }
}

std::optional<std::string> MediaRepository::loadAnalysisMarkdown(const Uuid &id)
{
    return dbQueue_->read([&](db::Connection &connection) -> std::optional<std::string> {
        auto statement = connection.prepare("SELECT markdown FROM analysis WHERE media_item_id = ?");
        statement.bindAll(key(id));
        if (!statement.step())
            return std::nullopt;
        // A nullopt here can mean notes saved without markdown as well as no notes at all;
        // hasAnalysis tells the two apart.
        return statement.row().get<std::optional<std::string>>("markdown");
    });
}

std::optional<std::string> MediaRepository::loadAnalysisInstructions(const Uuid &id)
{
    return dbQueue_->read([&](db::Connection &connection) -> std::optional<std::string> {
        auto statement = connection.prepare("SELECT instructions FROM analysis WHERE media_item_id = ?");
        statement.bindAll(key(id));
        if (!statement.step())
            return std::nullopt;
        // As with the markdown, nullopt covers both missing notes and notes saved without
        // instructions.
        return statement.row().get<std::optional<std::string>>("instructions");
    });
}

std::optional<MeetingAnalysis> MediaRepository::loadAnalysis(const Uuid &id)
{
    // The read block only copies the row into a record; the JSON lists are decoded after it has
    // returned.
    const auto record = dbQueue_->read([&](db::Connection &connection) -> std::optional<AnalysisRecord> {
        auto statement = connection.prepare("SELECT * FROM analysis WHERE media_item_id = ?");
        statement.bindAll(key(id));
        if (!statement.step())
            return std::nullopt;
        return AnalysisRecord::decode(statement.row());
    });
    if (!record)
        return std::nullopt;
    // The title is left empty because saveAnalysis writes it to the media item, where mediaItem()
    // finds it.
    return MeetingAnalysis{record->type, std::nullopt, record->summary,
                           decodedList<MeetingAnalysisTopic>(record->topicsJson),
                           decodedList<std::string>(record->actionItemsJson)};
}

bool MediaRepository::hasAnalysis(const Uuid &id)
{
    return dbQueue_->read([&](db::Connection &connection) {
        auto statement = connection.prepare("SELECT 1 FROM analysis WHERE media_item_id = ?");
        statement.bindAll(key(id));
        // Whether a row came back is the whole answer, so no column is read.
        return statement.step();
    });
}

void MediaRepository::updateAnalysisMarkdown(const std::string &markdown, const Uuid &id)
{
    dbQueue_->write([&](db::Connection &connection) {
        // Only the markdown column changes, so loadAnalysis keeps returning the earlier summary,
        // topics and action items.
        connection.prepare("UPDATE analysis SET markdown = ? WHERE media_item_id = ?").bindAll(markdown, key(id)).run();
    });
}

void MediaRepository::savePendingJob(const Uuid &mediaItemID, const std::string &cloudJobID, Timestamp startedAt,
                                     const std::string &language)
{
    dbQueue_->write([&](db::Connection &connection) {
        insertOrReplace(connection, PendingJobRecord{key(mediaItemID), cloudJobID, secondsSince1970(startedAt), language});
    });
}

std::optional<PendingJobRecord> MediaRepository::loadPendingJob(const Uuid &id)
{
    return dbQueue_->read([&](db::Connection &connection) -> std::optional<PendingJobRecord> {
        auto statement = connection.prepare("SELECT * FROM pending_job WHERE media_item_id = ?");
        statement.bindAll(key(id));
        if (!statement.step())
            return std::nullopt;
        return PendingJobRecord::decode(statement.row());
    });
}

std::vector<PendingJobRecord> MediaRepository::loadPendingJobs()
{
    // Returns the rows as they are, including those whose item is gone or already transcribed;
    // resumablePendingJobs is the method that sorts these out.
    return dbQueue_->read([](db::Connection &connection) {
        std::vector<PendingJobRecord> jobs;
        auto statement = connection.prepare("SELECT * FROM pending_job");
        while (statement.step())
            jobs.push_back(PendingJobRecord::decode(statement.row()));
        return jobs;
    });
}

void MediaRepository::deletePendingJob(const Uuid &id)
{
    dbQueue_->write([&](db::Connection &connection) {
        connection.prepare("DELETE FROM pending_job WHERE media_item_id = ?").bindAll(key(id)).run();
    });
}

std::vector<ResumableJob> MediaRepository::resumablePendingJobs()
{
    // A write block, because stale rows are deleted on the way. Take three pending rows: the item
    // of A is gone, B has a transcript, C has an item but no transcript. A and B are deleted and
    // only C is returned.
    return dbQueue_->write([](db::Connection &connection) {
        // All rows are copied out before the loop, so the deletes below do not change the table
        // while it is being read.
        std::vector<PendingJobRecord> pending;
        auto all = connection.prepare("SELECT * FROM pending_job");
        while (all.step())
            pending.push_back(PendingJobRecord::decode(all.row()));

        auto item = connection.prepare("SELECT * FROM media_item WHERE id = ?");
        auto transcript = connection.prepare("SELECT 1 FROM transcript WHERE media_item_id = ?");
        auto remove = connection.prepare("DELETE FROM pending_job WHERE media_item_id = ?");
        std::vector<ResumableJob> jobs;
        for (const auto &job : pending) {
            item.reset();
            item.bindAll(job.mediaItemId);
            // The row is decoded into a record of its own before the reset that follows, since the
            // statement is used again for the next job.
            const auto record = item.step() ? std::optional(MediaItemRecord::decode(item.row())) : std::nullopt;
            item.reset();
            transcript.reset();
            transcript.bindAll(job.mediaItemId);
            // The transcript is looked up only when the item exists; without an item the job is
            // stale anyway.
            const bool transcribed = record && transcript.step();
            transcript.reset();
            if (!record || transcribed) {
                remove.reset();
                remove.bindAll(job.mediaItemId).run();
                continue;
            }
            // An item id that does not parse as a UUID leaves the job out of the result, but its
            // pending row stays.
            const auto uuid = Uuid::parse(record->id);
            if (!uuid)
                continue;
            // Without an original file name, the last part of the audio path is shown:
            // "audio/call.m4a" gives "call.m4a".
            const std::string displayName = record->originalFilename
                                                ? *record->originalFilename
                                                : std::filesystem::path(record->audioRelPath).filename().string();
            jobs.push_back({*uuid, record->audioRelPath, displayName, record->multichannel, job.language});
        }
        return jobs;
    });
}

std::optional<std::string> MediaRepository::meta(const std::string &key)
{
    return dbQueue_->read([&](db::Connection &connection) -> std::optional<std::string> {
        // The parameter hides the static key() function here, so the text is bound exactly as
        // given, with no lower-casing.
        auto statement = connection.prepare("SELECT value FROM meta WHERE key = ?");
        statement.bindAll(key);
        if (!statement.step())
            return std::nullopt;
        return statement.row().get<std::string>("value");
    });
}

void MediaRepository::setMeta(const std::string &key, const std::string &value)
{
    dbQueue_->write([&](db::Connection &connection) { setMeta(connection, key, value); });
}

void MediaRepository::setMeta(db::Connection &connection, const std::string &key, const std::string &value)
{
    // Replacing covers both a new and an existing key, so callers need not check with meta()
    // first.
    insertOrReplace(connection, MetaRecord{key, value});
}

} // namespace vesk
