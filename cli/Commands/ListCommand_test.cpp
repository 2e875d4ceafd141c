/*
 * Runs the list command against a temporary home with a real library file and checks its exit
 * status, standard output and standard error. Each test fills the library through the fixture,
 * runs the command with its arguments and, where the zone matters, an environment, then compares
 * the table text or the parsed JSON. Together they pin the table's layout, the JSON fields, the
 * default and explicit limits, the edges of the time window and the wording of usage errors.
 */
#include "cli/Commands/ListCommand.h"

#include <chrono>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/CliRun.h"
#include "testing/LibraryFixture.h"

namespace vesk::cli {
namespace {

using testing::CliHome;
using nlohmann::json;

double secondsNow()
{
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

class ListCommandTest : public ::testing::Test {
protected:
    // Adds one item without a transcript. A title of std::nullopt and an empty one are different
    // cases: the table shows a placeholder only for the first.
    void add(const std::string &id, MediaKind kind, double createdAt, std::optional<std::string> title,
             std::int64_t durationMs)
    {
        auto item = vesk::testing::LibraryFixture::item(id, kind, createdAt);
        item.title = std::move(title);
        item.durationMs = durationMs;
        library.add(item);
    }

    // Must stay above the library, whose initialiser asks it for the database path; members are
    // built in declaration order and destroyed in reverse.
    CliHome home;
    vesk::testing::LibraryFixture library{home.database()};
};

TEST_F(ListCommandTest, EmptyLibrary)
{
    EXPECT_EQ(home.run({"list"}).out, "No items.\n");
    const auto result = home.run({"list", "--json"});
    EXPECT_EQ(result.status, 0);
    // The extra parentheses keep the preprocessor from splitting the braced value at its commas
    // into several macro arguments.
    EXPECT_EQ(json::parse(result.out), (json{{"items", json::array()}}));
}

TEST_F(ListCommandTest, TableInLocalTime)
{
    // The three durations cover the formats: 3,723,000 ms is 1:02:03, 4,500 ms loses its half
    // second and becomes 0:04, and 360,000,000 ms is 100 hours.
    add("3f2b8a10-1111-4c4c-8d8d-000000000001", MediaKind::recording, 1779447907.9, "Weekly sync", 3723000);
    add("9a9a9a9a-2222-4c4c-8d8d-000000000002", MediaKind::dictation, 1779400000, std::nullopt, 4500);
    add("77777777-3333-4c4c-8d8d-000000000003", MediaKind::import, 1779300000, "", 360000000);
    library.addTranscript("3f2b8a10-1111-4c4c-8d8d-000000000001", "base", "en", "x", {});
    library.addTranscript("9a9a9a9a-2222-4c4c-8d8d-000000000002", "dictation", "en", "y", {});

    // POSIX zone strings count westwards, so UTC-2 is two hours ahead of UTC and 11:05 shows as
    // 13:05.
    const auto result = home.run({"list"}, {{"TZ", "UTC-2"}});
    EXPECT_EQ(result.status, 0);
    // 100:00:00 is nine characters in a column of eight, so it is kept whole and pushes the rest
    // of its row one place right. The empty title then leaves two separators side by side before
    // the transcript mark.
    EXPECT_EQ(result.out, "ID        DATE              KIND        DUR       TITLE\n"
                          "3f2b8a10  2026-05-22 13:05  recording   1:02:03   Weekly sync\n"
                          "9a9a9a9a  2026-05-21 23:46  dictation   0:04      (untitled)\n"
                          "77777777  2026-05-20 20:00  import      100:00:00    [no transcript]\n");
    // Four columns of 8, 16, 10 and 8, four separators of two blanks and the five letters of TITLE
    // make 55.
    EXPECT_EQ(result.out.substr(0, result.out.find('\n')).size(), 55U);
    // The header's 55 characters, its newline, the eight of the ID and two blanks put the first
    // date at offset 66.
    EXPECT_EQ(home.run({"list"}, {{"TZ", "UTC"}}).out.find("2026-05-22 11:05"), 66U);
}

TEST_F(ListCommandTest, Json)
{
    // The fraction .9 is dropped, not rounded: the expected time ends in 07Z.
    add("3f2b8a10-1111-4c4c-8d8d-000000000001", MediaKind::recording, 1779447907.9, "Plan / review", 61000);
    add("9a9a9a9a-2222-4c4c-8d8d-000000000002", MediaKind::dictation, 1779400000, std::nullopt, 4500);
    library.addTranscript("3f2b8a10-1111-4c4c-8d8d-000000000001", "base", "en", "x", {});
    library.addNotes("3f2b8a10-1111-4c4c-8d8d-000000000001", "notes");

    const auto result = home.run({"list", "--json"});
    EXPECT_EQ(result.status, 0);
    // Comparing parsed documents ignores key order and spacing. The second item has no title key
    // at all, since its title is null, and notes alone set has_analysis on the first.
    EXPECT_EQ(json::parse(result.out),
              (json{{"items",
                     {{{"id", "3f2b8a10-1111-4c4c-8d8d-000000000001"},
                       {"kind", "recording"},
                       {"created_at", "2026-05-22T11:05:07Z"},
                       {"title", "Plan / review"},
                       {"duration_ms", 61000},
                       {"has_transcript", true},
                       {"has_analysis", true}},
                      {{"id", "9a9a9a9a-2222-4c4c-8d8d-000000000002"},
                       {"kind", "dictation"},
                       {"created_at", "2026-05-21T21:46:40Z"},
                       {"duration_ms", 4500},
                       {"has_transcript", false},
                       {"has_analysis", false}}}}}));
    // Looked for in the raw text, because a slash written as an escape would parse to the same
    // title.
    EXPECT_NE(result.out.find("\"Plan / review\""), std::string::npos);
    EXPECT_EQ(result.out.back(), '\n');
}

TEST_F(ListCommandTest, KindAndLimit)
{
    // The index is also the creation time, so item-124 is the newest. Odd indexes from 1 to 23 are
    // imports, which makes 12 of them among the 25.
    for (int index = 0; index < 25; ++index)
        add("item-" + std::to_string(100 + index), index % 2 ? MediaKind::import : MediaKind::recording, index,
            std::nullopt, 0);
    // Takes the arguments by value because it adds the command name in front and the JSON flag
    // behind.
    const auto count = [&](std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), "list");
        arguments.push_back("--json");
        const auto result = home.run(arguments);
        EXPECT_EQ(result.status, 0) << result.err;
        return json::parse(result.out)["items"].size();
    };
    // Without the option the default of 20 cuts the 25 items; below, 0 gives none and -1 lifts the
    // limit.
    EXPECT_EQ(count({}), 20U);
    EXPECT_EQ(count({"--limit", "5"}), 5U);
    EXPECT_EQ(count({"--limit", "0"}), 0U);
    EXPECT_EQ(count({"--limit", "-1"}), 25U);
    EXPECT_EQ(count({"--kind", "import", "--limit", "-1"}), 12U);
    EXPECT_EQ(home.run({"list", "--limit", "0"}).out, "No items.\n");
    const auto newest = json::parse(home.run({"list", "--json", "--limit", "1"}).out);
    EXPECT_EQ(newest["items"][0]["id"], "item-124");
}

TEST_F(ListCommandTest, SinceWindowsAtTheirBounds)
{
    // Items lie 30 s on either side of each bound. The command reads its clock later than this
    // line, so the margin is also the time a run may take before an inside item drops out.
    const double now = secondsNow();
    add("inside-hour", MediaKind::recording, now - 3600 + 30, std::nullopt, 0);
    add("outside-hour", MediaKind::recording, now - 3600 - 30, std::nullopt, 0);
    add("inside-week", MediaKind::recording, now - 2 * 604800 + 30, std::nullopt, 0);
    add("outside-week", MediaKind::recording, now - 2 * 604800 - 30, std::nullopt, 0);
    const auto ids = [&](const std::string &since) {
        std::vector<std::string> result;
        const auto document = json::parse(home.run({"list", "--json", "--since", since}).out);
        for (const auto &item : document["items"])
            result.push_back(item["id"]);
        return result;
    };
    EXPECT_EQ(ids("1h"), std::vector<std::string>{"inside-hour"});
    // 60 hours is two and a half days, enough for both items near the hour but far short of two
    // weeks.
    EXPECT_EQ(ids("60h"), (std::vector<std::string>{"inside-hour", "outside-hour"}));
    EXPECT_EQ(ids("2w"), (std::vector<std::string>{"inside-hour", "outside-hour", "inside-week"}));
    EXPECT_EQ(ids("14d"), ids("2w"));
    // The largest number of days whose seconds still fit a signed 64-bit integer: times 86,400 it
    // is 9,223,372,036,854,720,000. One day more is among the rejected values in the next test.
    EXPECT_EQ(ids("106751991167300d").size(), 4U);
}

TEST_F(ListCommandTest, BadOptionValuesAreUsageErrors)
{
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    // Values must match exactly: capitals, leading blanks, zero and negative amounts are refused.
    // The case with two bad options expects the kind's message, which fixes the order of the
    // checks.
    const std::vector<Case> cases = {
        {{"--kind", "video"}, "Invalid --kind value 'video'. Use one of: recording, dictation, import."},
        {{"--kind", "Recording"}, "Invalid --kind value 'Recording'. Use one of: recording, dictation, import."},
        {{"--kind", " recording"}, "Invalid --kind value ' recording'. Use one of: recording, dictation, import."},
        {{"--kind", "video", "--since", "x"}, "Invalid --kind value 'video'. Use one of: recording, dictation, import."},
        {{"--since", "2026-05-22"}, "Invalid --since value '2026-05-22'. Use formats like 24h, 7d, 2w."},
        {{"--since", "0d"}, "Invalid --since value '0d'. Use formats like 24h, 7d, 2w."},
        {{"--since", "-3d"}, "Invalid --since value '-3d'. Use formats like 24h, 7d, 2w."},
        {{"--since", "3D"}, "Invalid --since value '3D'. Use formats like 24h, 7d, 2w."},
        {{"--since", " 3d"}, "Invalid --since value ' 3d'. Use formats like 24h, 7d, 2w."},
        {{"--since", "106751991167301d"}, "Invalid --since value '106751991167301d'. Use formats like 24h, 7d, 2w."},
        // A terminal's control sequence is shown, not obeyed.
        {{"--kind", "vi\x1b[2Jdeo\n"}, "Invalid --kind value 'vi\\x1b[2Jdeo\\x0a'. Use one of: recording, dictation, import."},
        {{"--since", "3d\r"}, "Invalid --since value '3d\\x0d'. Use formats like 24h, 7d, 2w."},
    };
    // Each case runs twice, as plain text and as JSON. Both must exit with 2 and leave standard
    // output empty, so a script reading it never takes an error for a result.
    for (const auto &[arguments, message] : cases) {
        std::vector<std::string> plain = {"list"};
        plain.insert(plain.end(), arguments.begin(), arguments.end());
        const auto text = home.run(plain);
        EXPECT_EQ(text.status, 2);
        EXPECT_EQ(text.out, "");
        EXPECT_EQ(text.err, "error: " + message + "\n");

        plain.push_back("--json");
        const auto structured = home.run(plain);
        EXPECT_EQ(structured.status, 2);
        EXPECT_EQ(structured.out, "");
        EXPECT_EQ(json::parse(structured.err), (json{{"error", "usage"}, {"message", message}}));
        // Offset 4 follows an opening brace, a newline and a two-blank indent, so this fixes both
        // the indentation and the error key coming first, which the parsed comparison cannot see.
        EXPECT_EQ(structured.err.find("\"error\""), 4U) << structured.err;
    }
}

} // namespace
} // namespace vesk::cli
