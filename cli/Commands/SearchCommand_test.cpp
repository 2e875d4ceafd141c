/*
 * Runs the search command on a small library of two items and checks the list, the JSON document
 * and the errors. The fixture is rebuilt for each test, and its texts are chosen so that the word
 * "budget" has four hits, three in the meeting and one in the dictation. The expected counts below
 * rest on that.
 */
#include "cli/Commands/SearchCommand.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/CliRun.h"
#include "testing/LibraryFixture.h"

namespace vesk::cli {
namespace {

using testing::CliHome;
using nlohmann::json;

const std::string meetingId = "3f2b8a10-1111-4c4c-8d8d-000000000001";
const std::string dictationId = "9a9a9a9a-2222-4c4c-8d8d-000000000002";

class SearchCommandTest : public ::testing::Test {
protected:
    SearchCommandTest()
    {
        // The fraction .9 shows that times are cut to the second and not rounded: the time is
        // 11:05:07 UTC.
        auto meeting = vesk::testing::LibraryFixture::item(meetingId, MediaKind::recording, 1779447907.9);
        meeting.title = "Sync / planning";
        library.add(meeting);
        // The last segment has no speaker, and the stored plain text is empty, so hits in this
        // item can come only from its segments.
        library.addTranscript(meetingId, "base", "en", "",
                              {{0, 1000, "The budget is tight", 0},
                               {5000, 6000, "We move the budget review", 1},
                               {9000, 9500, "Budget again", std::nullopt}});
        // This item keeps no title, which is what the "(untitled)" and missing-key checks need.
        library.add(vesk::testing::LibraryFixture::item(dictationId, MediaKind::dictation, 1779500000));
        library.addTranscript(dictationId, "dictation", "en", "Café budget", {{0, 900, "Café budget", {}}});
    }

    CliHome home;
    vesk::testing::LibraryFixture library{home.database()};
};

TEST_F(SearchCommandTest, HumanList)
{
    // In POSIX notation "UTC-2" means two hours ahead of UTC, so 11:05 is printed as 13:05.
    const auto result = home.run({"search", "review"}, {{"TZ", "UTC-2"}});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "3f2b8a10  2026-05-22 13:05  recording  Sync / planning\n"
                          "  We move the budget «review»\n"
                          "\n");
    // The unaccented query finds "Café", and the snippet keeps the accent.
    EXPECT_EQ(home.run({"search", "cafe"}).out, "9a9a9a9a  2026-05-23 01:33  dictation  (untitled)\n"
                                                "  «Café» budget\n"
                                                "\n");
    EXPECT_EQ(home.run({"search", "nothing"}).out, "No matches.\n");
    // A limit of 0 is taken literally and is not read as "no limit".
    EXPECT_EQ(home.run({"search", "budget", "--limit", "0"}).out, "No matches.\n");
}

TEST_F(SearchCommandTest, Json)
{
    // The spaces around the query test that the search ignores them while the document repeats
    // them.
    const auto result = home.run({"search", " budget ", "--json"});
    EXPECT_EQ(result.status, 0);
    const auto document = json::parse(result.out);
    EXPECT_EQ(document["query"], " budget ");
    ASSERT_EQ(document["hits"].size(), 4U);
    // Comparing the whole object also proves that an item without a title has no "title" key, not
    // a null one.
    EXPECT_EQ(document["hits"][0],
              (json{{"media_item_id", dictationId},
                    {"kind", "dictation"},
                    {"created_at", "2026-05-23T01:33:20Z"},
                    {"start_ms", 0},
                    {"snippet", "Café «budget»"}}));
    // The order of the three meeting hits is left open, so their start times are compared as a
    // multiset.
    std::multiset<std::int64_t> starts;
    for (std::size_t index = 1; index < 4; ++index) {
        EXPECT_EQ(document["hits"][index]["media_item_id"], meetingId);
        EXPECT_EQ(document["hits"][index]["title"], "Sync / planning");
        starts.insert(document["hits"][index]["start_ms"].get<std::int64_t>());
    }
    EXPECT_EQ(starts, (std::multiset<std::int64_t>{0, 5000, 9000}));
    // A parser reads "\/" and "/" alike, so only the raw text shows that the slash is not escaped.
    EXPECT_NE(result.out.find("Sync / planning"), std::string::npos);

    EXPECT_EQ(json::parse(home.run({"search", "budget", "--json", "--limit", "2"}).out)["hits"].size(), 2U);
    // A negative limit lifts the limit: all four hits come back.
    EXPECT_EQ(json::parse(home.run({"search", "budget", "--json", "--limit", "-1"}).out)["hits"].size(), 4U);
    // Only "The budget is tight" holds both words, so the one hit shows that NEAR acts as an
    // operator.
    EXPECT_EQ(json::parse(home.run({"search", "NEAR(budget tight)", "--json"}).out)["hits"].size(), 1U);
    EXPECT_EQ(json::parse(home.run({"search", "nothing", "--json"}).out),
              (json{{"hits", json::array()}, {"query", "nothing"}}));
}

TEST_F(SearchCommandTest, QueriesTheEngineRefusesAreUsageErrors)
{
    // An open quote, an operator without a right-hand side and an unknown column each fail in a
    // different way.
    for (const char *query : {"\"budget", "budget AND", "nocolumn:budget"}) {
        const auto text = home.run({"search", query});
        EXPECT_EQ(text.status, 2) << query;
        EXPECT_EQ(text.out, "");
        EXPECT_EQ(text.err.rfind("error: Invalid query: ", 0), 0U) << text.err;
        // The message must carry the reason alone, without the text of the SQL statement.
        EXPECT_EQ(text.err.find("SELECT"), std::string::npos) << text.err;

        const auto structured = home.run({"search", query, "--json"});
        EXPECT_EQ(structured.status, 2);
        EXPECT_EQ(structured.out, "");
        const auto error = json::parse(structured.err);
        EXPECT_EQ(error["error"], "usage");
        // Both forms must carry the same message; the plain one only adds "error: " and the line
        // end.
        EXPECT_EQ("error: " + error["message"].get<std::string>() + "\n", text.err);
    }
    EXPECT_EQ(home.run({"search", "\"budget"}).err, "error: Invalid query: unterminated string\n");
}

TEST_F(SearchCommandTest, TheQueryIsNeverPartOfTheStatement)
{
    // Were this text pasted into the statement, its quote would close the string. Bound as a
    // value, it is just a query with bad syntax.
    const auto result = home.run({"search", "x'); DROP TABLE segment; --", "--json"});
    EXPECT_EQ(result.status, 2);
    // The same four hits as before show that the table is still there.
    EXPECT_EQ(json::parse(home.run({"search", "budget", "--json"}).out)["hits"].size(), 4U);
}

} // namespace
} // namespace vesk::cli
