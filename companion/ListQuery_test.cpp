/*
 * Checks the listing's order, limits, time bounds, flags and JSON against a real library file. The
 * fixture class writes items through one object and reads them back through a database opened anew
 * for each query. Most checks compare only the ids, in the order in which listItems returned them.
 */
#include "companion/ListQuery.h"

#include <gtest/gtest.h>

#include "companion/Bootstrap.h"
#include "companion/JsonText.h"
#include "testing/LibraryFixture.h"
#include "testing/TemporaryFolder.h"

namespace vesk::companion {
namespace {

ListFilter filter(std::optional<std::string> kind, std::optional<double> since = {}, std::optional<double> before = {},
                  std::int64_t limit = 20)
{
    return {.kind = std::move(kind), .since = since, .before = before, .limit = limit};
}

// A filter with nothing but a limit, so that the limit's effect shows alone.
ListFilter limited(std::int64_t limit)
{
    return filter({}, {}, {}, limit);
}

class ListQueryTest : public ::testing::Test {
protected:
    std::vector<ListRow> list(const ListFilter &filter)
    {
        const auto database = openDatabase(StorageManager(folder.path()), {});
        return database->read([&](db::Connection &connection) { return listItems(connection, filter); });
    }

    // Keeps the order of the rows, so a comparison with a vector also checks the sorting.
    std::vector<std::string> ids(const ListFilter &filter)
    {
        std::vector<std::string> result;
        for (const auto &row : list(filter))
            result.push_back(row.id);
        return result;
    }

    void add(const std::string &id, MediaKind kind, double createdAt, std::optional<std::string> title = {})
    {
        auto item = testing::LibraryFixture::item(id, kind, createdAt);
        item.title = std::move(title);
        item.durationMs = 61000;
        library.add(item);
    }

    // The folder must be declared before the library: members are built in this order, the
    // library's path comes from the folder, and destruction runs in reverse.
    vesk::testing::TemporaryFolder folder;
    testing::LibraryFixture library{folder.path() / "vesk.sqlite"};
};

TEST_F(ListQueryTest, NewestFirstWithKindAndLimit)
{
    // The items are added out of time order, so insertion order cannot pass for newest first.
    add("a", MediaKind::recording, 100);
    add("b", MediaKind::import, 300);
    add("c", MediaKind::dictation, 200);
    add("d", MediaKind::import, 50);

    EXPECT_EQ(ids(limited(20)), (std::vector<std::string>{"b", "c", "a", "d"}));
    EXPECT_EQ(ids(filter("import")), (std::vector<std::string>{"b", "d"}));
    EXPECT_EQ(ids(limited(2)), (std::vector<std::string>{"b", "c"}));
    // A limit of 0 gives no rows, and SQLite takes a negative limit as no bound, so -1 returns all
    // four.
    EXPECT_TRUE(ids(limited(0)).empty());
    EXPECT_EQ(ids(limited(-1)).size(), 4U);
}

TEST_F(ListQueryTest, SinceIsInclusiveAndBeforeExclusive)
{
    // This item lies just below the lower bound of 1000 used here, and the items at 1000 and 2000
    // lie exactly on the bounds.
    add("early", MediaKind::recording, 999.999);
    add("since", MediaKind::recording, 1000);
    add("middle", MediaKind::recording, 1500);
    add("before", MediaKind::recording, 2000);

    EXPECT_EQ(ids(filter({}, 1000.0)), (std::vector<std::string>{"before", "middle", "since"}));
    EXPECT_EQ(ids(filter({}, {}, 2000.0)), (std::vector<std::string>{"middle", "since", "early"}));
    EXPECT_EQ(ids(filter({}, 1000.0, 2000.0)), (std::vector<std::string>{"middle", "since"}));
    // With equal bounds the range is empty: the item at 1500 meets since but fails before.
    EXPECT_TRUE(ids(filter({}, 1500.0, 1500.0)).empty());
}

TEST_F(ListQueryTest, FlagsAndJson)
{
    add("11111111-aaaa", MediaKind::recording, 1779447907.9, "Weekly sync / planning");
    // The empty title here and the unset one on the next item must stay distinct in the JSON.
    add("22222222-bbbb", MediaKind::dictation, 100, "");
    add("33333333-cccc", MediaKind::import, 50);
    library.addTranscript("11111111-aaaa", "base", "en", "hello", {{0, 1000, "hello", std::nullopt}});
    library.addNotes("11111111-aaaa", "# Notes");
    // has_analysis asks only whether a row exists, so notes without text still count.
    library.addNotes("33333333-cccc", std::nullopt);

    const auto rows = list(limited(20));
    ASSERT_EQ(rows.size(), 3U);
    EXPECT_TRUE(rows[0].has_transcript);
    EXPECT_TRUE(rows[0].has_analysis);
    EXPECT_FALSE(rows[1].has_transcript);
    EXPECT_FALSE(rows[1].has_analysis);
    EXPECT_TRUE(rows[2].has_analysis);

    const auto json = listResponseJson(rows);
    // The keys are expected in sorted order, not in the order in which listResponseJson adds them.
    EXPECT_EQ(encodeJson(json["items"][0], JsonLayout::compact),
              R"({"created_at":"2026-05-22T11:05:07Z","duration_ms":61000,"has_analysis":true,"has_transcript":true,)"
              R"("id":"11111111-aaaa","kind":"recording","title":"Weekly sync / planning"})");
    EXPECT_EQ(json["items"][1]["title"], "");
    EXPECT_FALSE(json["items"][2].contains("title"));
    EXPECT_EQ(encodeJson(listResponseJson({}), JsonLayout::compact), R"({"items":[]})");
}

} // namespace
} // namespace vesk::companion
