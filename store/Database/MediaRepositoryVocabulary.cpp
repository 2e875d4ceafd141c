// Per-application vocabulary of dictation: key terms, their weights and the dictation texts
// that the vocabulary analysis reads.

#include <cmath>

#include "Database/MediaRepository.h"
#include "Models/UnicodeText.h"

namespace vesk {

// Finds an application's stored term that equals the given one apart from letter case, and returns
// the first match. Both keyword writers call it inside their write, so the choice between updating
// and inserting rests on the same state that they then change.
std::optional<VocabularyKeywordRecord> MediaRepository::findKeywordCaseInsensitive(db::Connection &connection,
                                                                                   const std::string &term,
                                                                                   const std::string &bundleId)
{
    // The table's unique constraint compares bytes and SQLite's lower() knows only ASCII, so
    // the application's terms are compared here one by one.
    const std::string wanted = lowercased(term);
    // Terms of other applications are not considered, so the same word can exist once for each
    // application. The cost grows with the number of terms the application has.
    auto statement = connection.prepare("SELECT * FROM vocabulary_keyword WHERE target_bundle_id = ?");
    statement.bindAll(bundleId);
    while (statement.step()) {
        auto record = VocabularyKeywordRecord::decode(statement.row());
        if (lowercased(record.keyword) == wanted)
            return record;
    }
    return std::nullopt;
}

// Adds a term entered by the user, or takes over an existing one, whether suggested or manual.
// Surrounding whitespace is dropped first, and a term that is blank after that is ignored.
void MediaRepository::addManualKeyword(const std::string &term, const std::string &bundleId)
{
    const std::string trimmed = trimmedWhitespace(term);
    if (trimmed.empty())
        return;
    dbQueue_->write([&](db::Connection &connection) {
        if (const auto existing = findKeywordCaseInsensitive(connection, trimmed, bundleId)) {
            // The new spelling replaces the old one, and the weight is raised to at least 1000 but
            // not lowered: a suggestion at 170 becomes 1000, one at 1500 stays at 1500.
            connection
                .prepare("UPDATE vocabulary_keyword\n   SET source  = 'manual',\n       weight  = MAX(weight, "
                         "1000.0),\n       keyword = ?\n WHERE id = ?")
                .bindAll(trimmed, *existing->id)
                .run();
        } else {
            connection
                .prepare("INSERT INTO vocabulary_keyword\n    (target_bundle_id, keyword, source, weight, "
                         "created_at)\nVALUES (?, ?, 'manual', 1000.0, ?)")
                .bindAll(bundleId, trimmed, secondsSince1970(now()))
                .run();
        }
    });
}

// Adds a suggestion with a weight of confidence times 100, or raises the weight of a term that
// already exists. Repeated suggestions therefore add up.
void MediaRepository::upsertLLMKeyword(const std::string &term, double confidence, const std::string &bundleId)
{
    const std::string trimmed = trimmedWhitespace(term);
    if (trimmed.empty())
        return;
    // NaN, infinity or an increment that overflows would poison the weight for good.
    const double increment = confidence * 100.0;
    // Written as a negated comparison because NaN fails every comparison and is caught along with
    // zero and negative values. The finite check stops infinity and products that overflow, such
    // as 1e307 times 100.
    if (!(confidence > 0) || !std::isfinite(increment))
        return;
    dbQueue_->write([&](db::Connection &connection) {
        if (const auto existing = findKeywordCaseInsensitive(connection, trimmed, bundleId)) {
            // Source and spelling stay untouched, so a manual term remains manual: 1000 with a
            // confidence of 0.9 becomes 1090.
            connection.prepare("UPDATE vocabulary_keyword\n   SET weight = weight + ?\n WHERE id = ?")
                .bindAll(increment, *existing->id)
                .run();
        } else {
            connection
                .prepare("INSERT INTO vocabulary_keyword\n    (target_bundle_id, keyword, source, weight, "
                         "created_at)\nVALUES (?, ?, 'llm', ?, ?)")
                .bindAll(bundleId, trimmed, increment, secondsSince1970(now()))
                .run();
        }
    });
}

// An id that matches no row is not an error.
void MediaRepository::deleteKeyword(std::int64_t id)
{
    dbQueue_->write([&](db::Connection &connection) {
        connection.prepare("DELETE FROM vocabulary_keyword WHERE id = ?").bindAll(id).run();
    });
}

// A suggestion that addManualKeyword has taken over carries the source 'manual' by then and is
// kept.
void MediaRepository::deleteLLMKeywords(const std::string &bundleId)
{
    dbQueue_->write([&](db::Connection &connection) {
        connection.prepare("DELETE FROM vocabulary_keyword\n WHERE target_bundle_id = ? AND source = 'llm'")
            .bindAll(bundleId)
            .run();
    });
}

// Gives the heaviest terms first; among equal weights, as with manual terms that all start at
// 1000, the newer one wins. SQLite takes a negative limit as no limit.
std::vector<std::string> MediaRepository::topVocabulary(const std::string &bundleId, std::int64_t limit)
{
    return dbQueue_->read([&](db::Connection &connection) {
        std::vector<std::string> terms;
        auto statement = connection.prepare("SELECT keyword FROM vocabulary_keyword\n WHERE target_bundle_id = ?\n "
                                            "ORDER BY weight DESC, created_at DESC\n LIMIT ?");
        statement.bindAll(bundleId, limit);
        while (statement.step())
            terms.push_back(statement.row().get<std::string>("keyword"));
        return terms;
    });
}

// The join drops dictations without a transcript and the text condition drops empty ones. Both
// apply before the LIMIT, so such dictations do not use up places and the result holds the newest
// usable texts.
std::vector<DictationText> MediaRepository::dictationTexts(const std::string &bundleId, std::int64_t limit)
{
    return dbQueue_->read([&](db::Connection &connection) {
        std::vector<DictationText> texts;
        auto statement = connection.prepare(
            "SELECT t.plain_text AS text, t.language AS language\n  FROM media_item m\n  JOIN transcript t ON "
            "t.media_item_id = m.id\n WHERE m.kind = 'dictation'\n   AND m.target_bundle_id = ?\n   AND "
            "t.plain_text <> ''\n ORDER BY m.created_at DESC\n LIMIT ?");
        statement.bindAll(bundleId, limit);
        while (statement.step()) {
            const auto row = statement.row();
            texts.push_back({row.get<std::string>("text"), row.get<std::string>("language")});
        }
        return texts;
    });
}

// Counts dictations whether or not they have any text, so the number can exceed what
// dictationTexts returns for the same application.
std::int64_t MediaRepository::dictationCount(const std::string &bundleId)
{
    return dbQueue_->read([&](db::Connection &connection) -> std::int64_t {
        auto statement =
            connection.prepare("SELECT COUNT(*) FROM media_item\n WHERE kind = 'dictation' AND target_bundle_id = ?");
        statement.bindAll(bundleId);
        // COUNT(*) gives one row even when nothing matches, so a plain zero comes from the last
        // return and this one is a fallback.
        if (!statement.step() || statement.row().isNull(0))
            return 0;
        return statement.row().int64(0);
    });
}

// Covers every application at once: rows are grouped by bundle id and, within a bundle, ranked in
// the same order as topVocabulary.
db::Observation MediaRepository::vocabularyKeywords(db::Executor executor,
                                                    RowsHandler<VocabularyKeywordRecord> onChange,
                                                    ErrorHandler onError)
{
    return dbQueue_->observe<VocabularyKeywordRecord>(
        "SELECT * FROM vocabulary_keyword ORDER BY target_bundle_id ASC, weight DESC, created_at DESC", {},
        &VocabularyKeywordRecord::decode, std::move(executor), std::move(onChange), std::move(onError));
}

// Lists applications that have dictations, vocabulary terms or both. One that has terms only
// appears with a count of 0, and with no name unless some media item supplies it.
db::Observation MediaRepository::vocabularyApps(db::Executor executor, RowsHandler<VocabularyAppRow> onChange,
                                                ErrorHandler onError)
{
    // UNION, unlike UNION ALL, removes duplicates, so an application found in both tables gives
    // one row. The name is the newest non-NULL one among its media items of any kind, which lets a
    // renamed application show its current name. SQLite sorts NULL first, so nameless applications
    // lead the list, and the bundle id settles ties.
    return dbQueue_->observe<VocabularyAppRow>(
        "WITH bundles AS (\n    SELECT target_bundle_id AS bid FROM media_item\n        WHERE kind = 'dictation'\n  "
        "        AND target_bundle_id IS NOT NULL\n    UNION\n    SELECT target_bundle_id AS bid FROM "
        "vocabulary_keyword\n)\nSELECT\n    b.bid AS bundle_id,\n    (SELECT m.target_app_name FROM media_item m\n "
        "     WHERE m.target_bundle_id = b.bid\n        AND m.target_app_name IS NOT NULL\n      ORDER BY "
        "m.created_at DESC LIMIT 1) AS app_name,\n    (SELECT COUNT(*) FROM media_item m\n      WHERE m.kind = "
        "'dictation'\n        AND m.target_bundle_id = b.bid) AS dictation_count\nFROM bundles b\nORDER BY "
        "app_name COLLATE NOCASE, bundle_id",
        {}, &VocabularyAppRow::decode, std::move(executor), std::move(onChange), std::move(onError));
}

} // namespace vesk
