/*
 * Runs the show command in its three formats and through its failures, comparing whole outputs
 * where it can. The shared library holds a full meeting, an import with notes but no transcript,
 * and a dictation with a transcript but no notes, so each optional part is seen both present and
 * absent. The last test needs many similar ids and builds its own library.
 */
#include "cli/Commands/ShowCommand.h"

#include <algorithm>
#include <cctype>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/CliRun.h"
#include "testing/LibraryFixture.h"

namespace vesk::cli {
namespace {

using testing::CliHome;
using nlohmann::json;

const std::string meetingId = "3f2b8a10-1111-4c4c-8d8d-000000000001";
// Shares the prefix "3f2b" with the meeting, so those four characters are ambiguous and "3f2b8a"
// is not.
const std::string bareId = "3f2b9999-2222-4c4c-8d8d-000000000002";
const std::string dictationId = "9a9a9a9a-3333-4c4c-8d8d-000000000003";

class ShowCommandTest : public ::testing::Test {
protected:
    ShowCommandTest()
    {
        auto meeting = vesk::testing::LibraryFixture::item(meetingId, MediaKind::recording, 1779447907.9);
        // The colon would break an unquoted YAML value, so this title checks that the Markdown
        // header quotes it.
        meeting.title = "Sync: Q3";
        meeting.durationMs = 3700000;
        library.add(meeting);
        // The plain text differs from the segments on purpose, so an output shows which of the two
        // it was made from.
        library.addTranscript(meetingId, "base", "en", "stored plain text",
                              {{0, 1000, "Hello.", 0}, {3600000, 3601000, "An hour in.", std::nullopt}});
        library.addNotes(meetingId, "## Decisions\n- ship");

        auto bare = vesk::testing::LibraryFixture::item(bareId, MediaKind::import, 100);
        bare.originalFilename = "talk.mp4";
        library.add(bare);
        // Notes without a transcript: Markdown leaves them out, while JSON still gives them.
        library.addNotes(bareId, "hidden notes");

        library.add(vesk::testing::LibraryFixture::item(dictationId, MediaKind::dictation, 200));
        // The language is empty here, which must drop the language line from the Markdown header.
        library.addTranscript(dictationId, "dictation", "", "Just one phrase.", {{0, 900, "Just one phrase.", {}}});
    }

    CliHome home;
    vesk::testing::LibraryFixture library{home.database()};
};

TEST_F(ShowCommandTest, Markdown)
{
    // Six characters in capitals find the lower-case id, and the output shows the id as stored.
    const auto result = home.run({"show", "3F2B8A"});
    EXPECT_EQ(result.status, 0) << result.err;
    // The title is quoted while the plain values are not. Times use minutes and seconds until an
    // hour is reached: 0 ms gives [00:00] and 3600000 ms gives [1:00:00]. The segment without a
    // speaker has no label.
    EXPECT_EQ(result.out, "---\n"
                          "id: 3f2b8a10-1111-4c4c-8d8d-000000000001\n"
                          "kind: recording\n"
                          "created_at: 2026-05-22T11:05:07Z\n"
                          "duration_ms: 3700000\n"
                          "title: \"Sync: Q3\"\n"
                          "language: en\n"
                          "model: base\n"
                          "---\n"
                          "\n"
                          "# Transcript\n"
                          "\n"
                          "[00:00] Speaker 0: Hello.\n"
                          "[1:00:00] An hour in.\n"
                          "\n"
                          "# Notes\n"
                          "\n"
                          "## Decisions\n- ship\n"
                          "\n");
    // With no transcript a placeholder line takes its place, and neither the notes nor a notes
    // heading follows. The creation time of 100 seconds is one minute forty past the start of
    // 1970.
    EXPECT_EQ(home.run({"show", bareId, "--format", "md"}).out,
              "---\nid: " + bareId +
                  "\nkind: import\ncreated_at: 1970-01-01T00:01:40Z\nduration_ms: 0\n"
                  "original_filename: talk.mp4\n---\n\n_No transcript available._\n\n");
    // The dictation's phrase stands alone, with no time in front of it, unlike the meeting's
    // segments.
    EXPECT_EQ(home.run({"show", "9a9a"}).out,
              "---\nid: " + dictationId +
                  "\nkind: dictation\ncreated_at: 1970-01-01T00:03:20Z\nduration_ms: 0\n"
                  "model: dictation\n---\n\n# Transcript\n\nJust one phrase.\n\n");
}

TEST_F(ShowCommandTest, Text)
{
    // The text comes from the stored plain text, not from joining the segments, which would give
    // "Hello." first.
    EXPECT_EQ(home.run({"show", meetingId, "--format", "text"}).out, "stored plain text\n");
    // No transcript is not an error: the output is one empty line.
    EXPECT_EQ(home.run({"show", bareId, "--format", "text"}).out, "\n");
}

TEST_F(ShowCommandTest, Json)
{
    const auto result = home.run({"show", "3F2B8A10-1111-4C4C-8D8D-000000000001", "--format", "json"});
    EXPECT_EQ(result.status, 0) << result.err;
    // Parsed documents are compared, so the order of keys does not matter. The second segment has
    // no "speaker" key, while speaker 0 of the first must be there.
    EXPECT_EQ(json::parse(result.out), (json{{"id", meetingId},
                                             {"kind", "recording"},
                                             {"created_at", "2026-05-22T11:05:07Z"},
                                             {"title", "Sync: Q3"},
                                             {"duration_ms", 3700000},
                                             {"language", "en"},
                                             {"model", "base"},
                                             {"plain_text", "stored plain text"},
                                             {"segments",
                                              {{{"start_ms", 0}, {"end_ms", 1000}, {"speaker", 0}, {"text", "Hello."}},
                                               {{"start_ms", 3600000}, {"end_ms", 3601000}, {"text", "An hour in."}}}},
                                             {"notes_markdown", "## Decisions\n- ship"}}));

    // The exact comparison shows that title, language, model and plain_text are missing, not null,
    // and that the original file name is not part of the JSON.
    EXPECT_EQ(json::parse(home.run({"show", bareId, "--format", "json"}).out),
              (json{{"id", bareId},
                    {"kind", "import"},
                    {"created_at", "1970-01-01T00:01:40Z"},
                    {"duration_ms", 0},
                    {"segments", json::array()},
                    {"notes_markdown", "hidden notes"}}));
    // Without notes the key itself is absent.
    EXPECT_FALSE(json::parse(home.run({"show", dictationId, "--format", "json"}).out).contains("notes_markdown"));
}

TEST_F(ShowCommandTest, ResolutionFailures)
{
    struct Case {
        std::string id;
        int status;
        std::string message;
    };
    // The cases are a prefix that is too short, an unknown prefix, an unknown full id and a prefix
    // with two matches. Only the last has status 4.
    const std::vector<Case> cases = {
        {"abc", 1, "No media item found for id 'abc (prefix must be at least 4 chars)'."},
        {"ffff", 1, "No media item found for id 'ffff'."},
        {"ffffffff-1111-4c4c-8d8d-000000000001", 1, "No media item found for id 'ffffffff-1111-4c4c-8d8d-000000000001'."},
        {"3f2b", 4, "Prefix '3f2b' is ambiguous (2 matches): " + meetingId + ", " + bareId},
    };
    for (const auto &[id, status, message] : cases) {
        // Both formats that are not JSON must report in the same plain words.
        for (const char *format : {"md", "text"}) {
            const auto result = home.run({"show", id, "--format", format});
            EXPECT_EQ(result.status, status) << id;
            EXPECT_EQ(result.out, "");
            EXPECT_EQ(result.err, "error: " + message + "\n");
        }
        const auto structured = home.run({"show", id, "--format", "json"});
        EXPECT_EQ(structured.status, status);
        EXPECT_EQ(structured.out, "");
        // The "error" field is the same for a missing and an ambiguous item, so a program tells
        // them apart by the exit status.
        EXPECT_EQ(json::parse(structured.err), (json{{"error", "error"}, {"message", message}}));
    }
}

TEST(ShowManyMatches, SixOrMoreShowFiveIdsAndThreeFullStops)
{
    CliHome home;
    vesk::testing::LibraryFixture library(home.database());
    // The seven ids differ only in their last digit, so "abcd" matches them all.
    for (int index = 1; index <= 7; ++index)
        library.add(vesk::testing::LibraryFixture::item("abcd0000-0000-4000-8000-00000000000" + std::to_string(index),
                                                         MediaKind::recording, index));
    const auto result = home.run({"show", "ABCD"});
    EXPECT_EQ(result.status, 4);
    // The count stops at six although seven items match, and the prefix is repeated in the
    // capitals it was typed in.
    EXPECT_EQ(result.err.rfind("error: Prefix 'ABCD' is ambiguous (6 matches): abcd0000-", 0), 0U) << result.err;
    // Five characters are the last digit of an id, three full stops and the line end.
    const auto tail = result.err.substr(result.err.size() - 5);
    // isxdigit is undefined for negative values, hence the cast from char. A digit here means that
    // no comma or space precedes the full stops.
    EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(tail[0]))) << result.err;
    EXPECT_EQ(tail.substr(1), "...\n");
    // Four commas separate five ids. Which five is left open.
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), ','), 4);
}

} // namespace
} // namespace vesk::cli
