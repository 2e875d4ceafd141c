/*
 * Gathers one library item from four tables and renders it as Markdown with front matter. readItem
 * runs its queries on the caller's connection and fills an ItemBundle; renderMarkdown then works
 * from that bundle alone, with no database access. Only the media_item row is required, and an
 * absent transcript, segment list or analysis leaves its field empty, which decides the sections
 * that are written.
 */
#include "companion/ItemBundle.h"

#include <cstdio>

#include "companion/TimeText.h"

namespace vesk::companion {
namespace {

/// Title and file name are quoted when they hold a colon, "#", a double quote or a line feed.
std::string frontMatterValue(const std::string &value)
{
    // A value with none of these characters is returned as it is, and so is an empty one, which
    // leaves nothing after the key. "Sync: Q3" holds a colon and comes back in double quotes.
    if (value.find_first_of(":#\"\n") == std::string::npos)
        return value;
    std::string quoted = "\"";
    for (const char c : value) {
        if (c == '"')
            quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

// Hours appear only from 3600000 ms on, and are not padded. Fractions of a second are cut, not
// rounded: 3599999 gives 59:59. For 37230500 the total is 37230 seconds, which yields 10 hours, 20
// minutes and 30 seconds, "10:20:30".
std::string segmentTimestamp(std::int64_t startMs)
{
    const std::int64_t totalSeconds = startMs / 1000;
    const long long seconds = totalSeconds % 60;
    const long long minutes = (totalSeconds % 3600) / 60;
    char text[64];
    if (startMs < 3600000)
        std::snprintf(text, sizeof text, "%02lld:%02lld", minutes, seconds);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(startMs / 3600000), minutes,
                      seconds);
    return text;
}

} // namespace

ItemBundle readItem(db::Connection &connection, const std::string &id)
{
    ItemBundle bundle;

    auto item = connection.prepare("SELECT m.id, m.kind, m.created_at, m.title,\n"
                                   "       m.duration_ms, m.original_filename\n"
                                   "FROM media_item m WHERE m.id = ?");
    item.bindAll(id);
    // No row means that the id does not exist, so the read ends here, before the optional parts
    // are queried.
    if (!item.step())
        throw db::DatabaseError::decoding("no media item " + id);
    const auto row = item.row();
    bundle.row = {
        .id = row.get<std::string>("id"),
        .kind = row.get<std::string>("kind"),
        .created_at = row.get<double>("created_at"),
        .title = row.get<std::optional<std::string>>("title"),
        .duration_ms = row.get<std::int64_t>("duration_ms"),
        .original_filename = row.get<std::optional<std::string>>("original_filename"),
    };

    auto transcript = connection.prepare("SELECT model, language, plain_text FROM transcript WHERE media_item_id = ?");
    transcript.bindAll(id);
    if (transcript.step()) {
        const auto found = transcript.row();
        bundle.transcript = TranscriptInfo{
            .model = found.get<std::string>("model"),
            .language = found.get<std::string>("language"),
            .plain_text = found.get<std::string>("plain_text"),
        };
    }

    // The order comes from seq, not from start_ms, and renderMarkdown keeps it.
    auto segments = connection.prepare("SELECT start_ms, end_ms, text, speaker FROM segment\n"
                                       "WHERE media_item_id = ? ORDER BY seq");
    segments.bindAll(id);
    while (segments.step()) {
        const auto segment = segments.row();
        bundle.segments.push_back({
            .start_ms = segment.get<std::int64_t>("start_ms"),
            .end_ms = segment.get<std::int64_t>("end_ms"),
            .text = segment.get<std::string>("text"),
            .speaker = segment.get<std::optional<std::int64_t>>("speaker"),
        });
    }

    auto notes = connection.prepare("SELECT markdown FROM analysis WHERE media_item_id = ?");
    notes.bindAll(id);
    if (notes.step())
        bundle.analysisMarkdown = notes.row().get<std::optional<std::string>>("markdown");

    return bundle;
}

std::string renderMarkdown(const ItemBundle &bundle)
{
    const auto &row = bundle.row;
    std::string text = "---\n";
    text += "id: " + row.id + "\n";
    text += "kind: " + row.kind + "\n";
    text += "created_at: " + isoTime(row.created_at) + "\n";
    text += "duration_ms: " + std::to_string(row.duration_ms) + "\n";
    if (row.title)
        text += "title: " + frontMatterValue(*row.title) + "\n";
    if (row.original_filename)
        text += "original_filename: " + frontMatterValue(*row.original_filename) + "\n";

    // This return comes before the notes are reached, so an item without a transcript shows none
    // even when the bundle holds some.
    if (!bundle.transcript) {
        text += "---\n\n_No transcript available._\n";
        return text;
    }

    const auto &transcript = *bundle.transcript;
    // These keys belong to the front matter, so they must be added before the closing "---" below.
    if (!transcript.language.empty())
        text += "language: " + transcript.language + "\n";
    text += "model: " + transcript.model + "\n";
    text += "---\n\n# Transcript\n\n";
    // Timestamps help only to tell several segments apart; with one or none, the transcript's
    // plain_text is written and the segment's own text and speaker are not used.
    if (bundle.segments.size() > 1) {
        for (const auto &segment : bundle.segments) {
            text += "[" + segmentTimestamp(segment.start_ms) + "] ";
            // This tests whether a speaker is present, not its value, so speaker 0 is labelled
            // too.
            if (segment.speaker)
                text += "Speaker " + std::to_string(*segment.speaker) + ": ";
            text += segment.text + "\n";
        }
    } else {
        text += transcript.plain_text + "\n";
    }
    if (bundle.analysisMarkdown && !bundle.analysisMarkdown->empty())
        text += "\n# Notes\n\n" + *bundle.analysisMarkdown + "\n";
    return text;
}

} // namespace vesk::companion
