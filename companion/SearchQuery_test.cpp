/*
 * Checks full-text search against a real library file: matching, order, snippets, query syntax,
 * errors and JSON. The fixture's constructor stores two items whose segments share the word
 * "budget", and search() opens the database anew for each query. Tests may therefore add items or
 * drop the index through the library object and see the effect in the next search.
 */
#include "companion/SearchQuery.h"

#include <gtest/gtest.h>

#include "companion/Bootstrap.h"
#include "companion/JsonText.h"
#include "testing/LibraryFixture.h"
#include "testing/TemporaryFolder.h"

namespace vesk::companion {
namespace {

class SearchQueryTest : public ::testing::Test {
protected:
    SearchQueryTest()
    {
        auto meeting = testing::LibraryFixture::item("meeting", MediaKind::recording, 2000);
        meeting.title = "Sync";
        library.add(meeting);
        // The plain text is empty although the segments hold words, so hits can come only from the
        // segments. Three of the four contain "Café".
        library.addTranscript("meeting", "base", "de", "",
                              {{0, 1000, "Der Café öffnet um acht", 0},
                               {5000, 6000, "Wir reden über das Café am Markt", 1},
                               {9000, 9500, "Danach noch ein Café", std::nullopt},
                               {12000, 13000, "Das Budget ist knapp", std::nullopt}});
        // This item is newer than the meeting, 3000 against 2000, so it must come first when both
        // match.
        library.add(testing::LibraryFixture::item("dictation", MediaKind::dictation, 3000));
        library.addTranscript("dictation", "dictation", "en", "budget review", {{0, 800, "budget review", {}}});
    }

    std::vector<HitRow> search(const std::string &query, std::int64_t limit = 20)
    {
        const auto database = openDatabase(StorageManager(folder.path()), {});
        return database->read([&](db::Connection &connection) { return searchSegments(connection, query, limit); });
    }

    // The library's path is taken from the folder, so the folder has to be declared first.
    vesk::testing::TemporaryFolder folder;
    testing::LibraryFixture library{folder.path() / "vesk.sqlite"};
};

TEST_F(SearchQueryTest, OneHitPerSegmentNewestItemFirst)
{
    // The query has neither the accent nor the capital of "Café", so this also shows that matching
    // ignores both.
    const auto hits = search("cafe");
    ASSERT_EQ(hits.size(), 3U);
    // The three hits belong to one item and share its created_at, which leaves their order open; a
    // set compares them without relying on it.
    std::set<std::int64_t> starts;
    for (const auto &hit : hits) {
        EXPECT_EQ(hit.media_item_id, "meeting");
        EXPECT_EQ(hit.title, "Sync");
        starts.insert(hit.start_ms);
    }
    EXPECT_EQ(starts, (std::set<std::int64_t>{0, 5000, 9000}));

    const auto budget = search("budget");
    ASSERT_EQ(budget.size(), 2U);
    EXPECT_EQ(budget[0].media_item_id, "dictation");
    EXPECT_EQ(budget[1].media_item_id, "meeting");
    EXPECT_EQ(search("budget", 1).size(), 1U);
    EXPECT_TRUE(search("budget", 0).empty());
    EXPECT_EQ(search("budget", -1).size(), 2U);
    EXPECT_TRUE(search("nothing").empty());
}

TEST_F(SearchQueryTest, SnippetMarksTheMatchAndCutsLongText)
{
    const auto hits = search("markt");
    ASSERT_EQ(hits.size(), 1U);
    // The segment has seven words, fewer than the ten tokens allowed, so it appears whole. The
    // mark encloses the word as it was written, not as it was typed in the query.
    EXPECT_EQ(hits[0].snippet_text, "Wir reden über das Café am «Markt»");

    library.add(testing::LibraryFixture::item("long", MediaKind::import, 10));
    // Twenty words with the target in thirteenth place: the text exceeds ten tokens, so the
    // snippet has to be cut.
    library.addTranscript("long", "base", "en", "",
                          {{0, 1, "one two three four five six seven eight nine ten eleven twelve target "
                                  "fourteen fifteen sixteen seventeen eighteen nineteen twenty",
                            {}}});
    const auto cut = search("target");
    ASSERT_EQ(cut.size(), 1U);
    EXPECT_NE(cut[0].snippet_text.find("«target»"), std::string::npos);
    EXPECT_NE(cut[0].snippet_text.find("…"), std::string::npos);
}

TEST_F(SearchQueryTest, TheQueryLanguageIsOpen)
{
    // FTS5 syntax passes through unchanged. The phrase fits one segment, the prefix finds "budget"
    // in both items, NOT takes one of the three "Café" segments away, and OR joins two budget hits
    // with one for "markt".
    EXPECT_EQ(search("\"das Café\"").size(), 1U);
    EXPECT_EQ(search("bud*").size(), 2U);
    EXPECT_EQ(search("café NOT markt").size(), 2U);
    EXPECT_EQ(search("budget OR markt").size(), 3U);
}

TEST_F(SearchQueryTest, OnlyAQueryTheEngineRefusesIsARejectedQuery)
{
    // An open quote, an operator without operands, and a column filter naming a column that the
    // index does not have.
    for (const char *query : {"\"unbalanced", "AND", "a:b"}) {
        try {
            search(query);
            FAIL() << query;
        } catch (const RejectedQuery &error) {
            EXPECT_NE(std::string(error.what()), "") << query;
            // The message is meant for display, so it must not carry the SQL statement.
            EXPECT_EQ(std::string(error.what()).find("SELECT"), std::string::npos) << error.what();
        }
    }
    // A library that cannot be searched is the database's failure, whatever the query.
    library.database().write([](db::Connection &connection) { connection.execute("DROP TABLE segment_fts"); });
    try {
        search("budget");
        FAIL() << "a search without its index";
    } catch (const db::DatabaseError &error) {
        // The failure comes from preparing the statement, before searchSegments begins to
        // translate errors, so the database's own message arrives.
        EXPECT_STREQ(error.what(), "no such table: segment_fts");
    }
}

TEST_F(SearchQueryTest, Json)
{
    // The query is repeated with its blanks, and it need not be the one that produced the hits. A
    // created_at of 2000 seconds is 33 minutes and 20 seconds after the epoch.
    const auto json = searchResponseJson(" café ", search("markt"));
    EXPECT_EQ(encodeJson(json, JsonLayout::compact),
              R"({"hits":[{"created_at":"1970-01-01T00:33:20Z","kind":"recording","media_item_id":"meeting",)"
              R"("snippet":"Wir reden über das Café am «Markt»","start_ms":5000,"title":"Sync"}],"query":" café "})");
    // Only the dictation contains "review", and it was stored without a title.
    EXPECT_FALSE(searchResponseJson("x", search("review"))["hits"][0].contains("title"));
    EXPECT_EQ(encodeJson(searchResponseJson("x", {}), JsonLayout::compact), R"({"hits":[],"query":"x"})");
}

} // namespace
} // namespace vesk::companion
