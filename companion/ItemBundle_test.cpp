/*
 * Checks the exact Markdown text of hand-made bundles, and the reading of an item from a real
 * library file. The Markdown tests need no database: bundle() supplies a fixed item row, and the
 * expected text starts from the matching head. The last test writes through a fixture, then opens
 * the same folder again and calls readItem inside a read.
 */
#include "companion/ItemBundle.h"

#include <gtest/gtest.h>

#include "companion/Bootstrap.h"
#include "testing/LibraryFixture.h"
#include "testing/TemporaryFolder.h"

namespace vesk::companion {
namespace {

// The row stays the same for every call, so its values must agree with head below. Title and file
// name are unset, which keeps their lines out unless a test sets them.
ItemBundle bundle(std::optional<TranscriptInfo> transcript = {}, std::vector<SegmentInfo> segments = {},
                  std::optional<std::string> notes = {})
{
    return {.row = {.id = "3f2b8a10-1111-4c4c-8d8d-000000000001",
                    .kind = "recording",
                    .created_at = 1779447907.9,
                    .title = std::nullopt,
                    .duration_ms = 65000,
                    .original_filename = std::nullopt},
            .transcript = std::move(transcript),
            .segments = std::move(segments),
            .analysisMarkdown = std::move(notes)};
}

// The text stops before the closing "---" because title, file name, language and model lines may
// follow. The fraction of created_at, .9 seconds, does not show in the expected time.
const std::string head = "---\n"
                         "id: 3f2b8a10-1111-4c4c-8d8d-000000000001\n"
                         "kind: recording\n"
                         "created_at: 2026-05-22T11:05:07Z\n"
                         "duration_ms: 65000\n";

TEST(Markdown, WithoutTranscriptNotesAreNotShown)
{
    // The notes are passed in, yet the expected text ends at the placeholder.
    EXPECT_EQ(renderMarkdown(bundle({}, {}, "# Notes")), head + "---\n\n_No transcript available._\n");
}

TEST(Markdown, OneSegmentIsThePlainText)
{
    const TranscriptInfo transcript{.model = "dictation", .language = "en", .plain_text = "Hello there."};
    // The segment's text and speaker 3 must not appear, since a single segment gives way to
    // plain_text.
    EXPECT_EQ(renderMarkdown(bundle(transcript, {{0, 900, "ignored", 3}})),
              head + "language: en\nmodel: dictation\n---\n\n# Transcript\n\nHello there.\n");
    // An empty language drops its line. An empty plain_text still gets its line feed, hence three
    // in a row after the heading.
    EXPECT_EQ(renderMarkdown(bundle(TranscriptInfo{.model = "base", .language = "", .plain_text = ""})),
              head + "model: base\n---\n\n# Transcript\n\n\n");
}

TEST(Markdown, SegmentsWithTimestampsSpeakersAndNotes)
{
    const TranscriptInfo transcript{.model = "base", .language = "de", .plain_text = "unused"};
    // The starts 3599999 and 3600000 lie on either side of the change to hours. Speaker 0 must be
    // labelled, while an unset speaker gives no label.
    const std::vector<SegmentInfo> segments = {
        {0, 1000, "Hallo.", 0},          {65000, 66000, "Weiter.", std::nullopt}, {3599999, 3600000, "Fast.", 1},
        {3600000, 3600001, "Stunde.", {}}, {37230500, 37231000, "Spät.", 12},
    };
    // The notes end in a line feed of their own and the renderer adds one more, so the document
    // ends in two.
    EXPECT_EQ(renderMarkdown(bundle(transcript, segments, "Notes text\n")),
              head +
                  "language: de\nmodel: base\n---\n\n# Transcript\n\n"
                  "[00:00] Speaker 0: Hallo.\n"
                  "[01:05] Weiter.\n"
                  "[59:59] Speaker 1: Fast.\n"
                  "[1:00:00] Stunde.\n"
                  "[10:20:30] Speaker 12: Spät.\n"
                  "\n# Notes\n\nNotes text\n\n");
    EXPECT_EQ(renderMarkdown(bundle(transcript, segments, "")).find("# Notes"), std::string::npos);
}

TEST(Markdown, TitleAndFileNameAreQuotedWhenNeeded)
{
    // Each pair holds the raw value and the text expected after the key.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Plain words and blanks", "Plain words and blanks"},
        {"Sync: Q3", "\"Sync: Q3\""},
        {"Issue #4", "\"Issue #4\""},
        {"Say \"hi\"", "\"Say \\\"hi\\\"\""},
        {"two\nlines", "\"two\nlines\""},
        {"back\\slash: x", "\"back\\slash: x\""},
        {"", ""},
    };
    for (const auto &[value, written] : cases) {
        // The same value goes into both optional fields, so each case covers both lines and their
        // order.
        auto item = bundle();
        item.row.title = value;
        item.row.original_filename = value;
        EXPECT_EQ(renderMarkdown(item), head + "title: " + written + "\noriginal_filename: " + written +
                                            "\n---\n\n_No transcript available._\n")
            << value;
    }
}

TEST(ItemRead, ReadsEverythingInOrder)
{
    vesk::testing::TemporaryFolder folder;
    testing::LibraryFixture library(folder.path() / "vesk.sqlite");
    auto item = testing::LibraryFixture::item("item", MediaKind::import, 12.5);
    item.originalFilename = "talk.mp4";
    item.durationMs = 4000;
    library.add(item);
    // The second segment has no speaker, to show that a null column is read as nullopt and not as
    // 0.
    library.addTranscript("item", "base", "en", "a b", {{0, 1000, "a", 0}, {2000, 3000, "b", std::nullopt}});
    // An analysis without markdown must read as nullopt, just as if there were no analysis row.
    library.addNotes("item", std::nullopt);
    library.add(testing::LibraryFixture::item("bare", MediaKind::recording, 1));

    const auto database = openDatabase(StorageManager(folder.path()), {});
    const auto read = [&](const std::string &id) {
        return database->read([&](db::Connection &connection) { return readItem(connection, id); });
    };
    const auto full = read("item");
    EXPECT_EQ(full.row.kind, "import");
    EXPECT_EQ(full.row.created_at, 12.5);
    EXPECT_EQ(full.row.original_filename, "talk.mp4");
    ASSERT_TRUE(full.transcript);
    EXPECT_EQ(full.transcript->plain_text, "a b");
    ASSERT_EQ(full.segments.size(), 2U);
    EXPECT_EQ(full.segments[0].speaker, 0);
    EXPECT_EQ(full.segments[1].start_ms, 2000);
    EXPECT_EQ(full.segments[1].speaker, std::nullopt);
    EXPECT_EQ(full.analysisMarkdown, std::nullopt);

    // The other item has a transcript and segments, so empty fields here show that the queries
    // keep to the requested id.
    const auto bare = read("bare");
    EXPECT_FALSE(bare.transcript);
    EXPECT_TRUE(bare.segments.empty());
    EXPECT_FALSE(bare.row.title);
}

} // namespace
} // namespace vesk::companion
