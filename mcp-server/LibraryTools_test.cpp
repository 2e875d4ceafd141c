/*
 * Runs the library tools against a real SQLite file in a temporary folder: a fixture writes items
 * and transcripts, and a separate read-only handle on the same path serves the calls. The clock is
 * a constant, so relative windows and expected timestamps are exact. Failures are expected as
 * results flagged isError with a set text, not as exceptions. The lock test at the end builds its
 * own library, because it has to control when each connection opens and closes.
 */
#include "mcp-server/LibraryTools.h"

#include <cstdio>
#include <tuple>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "testing/LibraryFixture.h"
#include "testing/TemporaryFolder.h"

namespace vesk::mcp {
namespace {

constexpr double now = 1'780'000'000; // 2026-05-28T20:26:40Z

// Puts the item number into the first eight hex digits, so 3 becomes
// a0000003-0000-4000-8000-000000000000. The ids made here share the prefix a000, which the
// ambiguity test relies on. The 36 characters and the terminator fit the buffer of 40.
std::string idNumber(int n)
{
    char text[40];
    std::snprintf(text, sizeof text, "%08x-0000-4000-8000-000000000000", 0xa0000000u + unsigned(n));
    return text;
}

class LibraryToolsTest : public ::testing::Test {
protected:
    // More than 20 items are needed to tell the default listing limit of 20 from no limit. Item n
    // is n + 1 hours old, so item 4 sits exactly on the five-hour boundary that the filter cases
    // use.
    void SetUp() override
    {
        // 25 items, one an hour apart, newest first by number; every fifth a dictation.
        for (int n = 0; n < 25; ++n) {
            library.add(testing::LibraryFixture::item(idNumber(n), n % 5 == 0 ? MediaKind::dictation : MediaKind::recording,
                                                      now - 3600.0 * (n + 1)));
        }
        // Both segments contain the word budget, which gives the search test its two hits.
        library.addTranscript(idNumber(3), "base", "en", "budget talk",
                              {{0, 1000, "the budget is fine", 0}, {1000, 2000, "more budget later", 1}});
    }

    // A null JSON value stands for a call without arguments and becomes a null pointer, while an
    // empty object is passed on as an object, so both forms can be tried.
    ToolResult call(const std::string &name, const nlohmann::json &arguments)
    {
        return tools.call(name, arguments.is_null() ? nullptr : &arguments);
    }
    nlohmann::json items(const nlohmann::json &arguments)
    {
        const auto result = call("list_recordings", arguments);
        EXPECT_FALSE(result.isError) << result.text;
        EXPECT_EQ(result.text.find('\n'), std::string::npos) << "compact JSON";
        return nlohmann::json::parse(result.text)["items"];
    }

    // Members are built in this order and destroyed in reverse: the folder must exist before the
    // library in it, and the library must be set up before the read-only handle opens the same
    // path.
    testing::TemporaryFolder folder;
    testing::LibraryFixture library{folder.path() / "vesk.sqlite"};
    LibraryTools tools{db::Database::open(folder.path() / "vesk.sqlite", db::Database::Mode::readOnly),
                       [] { return now; }};
};

TEST_F(LibraryToolsTest, ListsThreeToolsInOrderWithTheirSchemas)
{
    const auto definitions = tools.definitions();
    ASSERT_EQ(definitions.size(), 3u);
    EXPECT_EQ(definitions[0]["name"], "list_recordings");
    EXPECT_EQ(definitions[1]["name"], "search");
    EXPECT_EQ(definitions[2]["name"], "get_transcript");
    EXPECT_FALSE(definitions[0]["inputSchema"].contains("required"));
    EXPECT_EQ(definitions[1]["inputSchema"]["required"], nlohmann::json::array({"query"}));
    EXPECT_EQ(definitions[0]["inputSchema"]["properties"]["limit"]["maximum"], 1000);
    EXPECT_EQ(definitions[2]["inputSchema"]["properties"]["id"]["minLength"], 4);
    for (const auto &definition : definitions)
        EXPECT_EQ(definition["inputSchema"]["additionalProperties"], false);
}

TEST_F(LibraryToolsTest, ListingLimitsAndFilters)
{
    struct Case {
        nlohmann::json arguments;
        std::size_t count;
    };
    // Five hours before `now` is 15:26:40, the exact time of item 4. `since` includes it, leaving
    // items 0 to 4; `before` excludes it, leaving items 5 to 24. A limit of zero gives nothing and
    // a negative one gives everything. The limit of 100 matters for `before`, whose 20 matches
    // could not be told from the default limit.
    const std::vector<Case> cases = {
        {nullptr, 20},
        {nlohmann::json::object(), 20},
        {{{"limit", 5}}, 5},
        {{{"limit", "10"}}, 20},
        {{{"limit", 2.5}}, 20},
        {{{"limit", 0}}, 0},
        {{{"limit", -1}}, 25},
        {{{"limit", std::int64_t(INT64_MAX)}}, 25},
        // Integers beyond the 64-bit range count as absent, like other values of the wrong type.
        {{{"limit", std::uint64_t(INT64_MAX) + 1}}, 20},
        {{{"limit", UINT64_MAX}}, 20},
        {{{"kind", "dictation"}}, 5},
        {{{"kind", 1}}, 20},
        {{{"since", "5h"}, {"limit", 100}}, 5},
        {{{"before", "2026-05-28T15:26:40Z"}, {"limit", 100}}, 20},
        {{{"unknown", true}}, 20},
    };
    for (const auto &c : cases)
        EXPECT_EQ(items(c.arguments).size(), c.count) << c.arguments.dump();

    const auto newest = items({{"limit", 1}})[0];
    EXPECT_EQ(newest["id"], idNumber(0));
    EXPECT_EQ(newest["created_at"], "2026-05-28T19:26:40Z");
}

TEST_F(LibraryToolsTest, ListingArgumentErrorsInTheirOrder)
{
    // Arguments are checked in the order kind, since, before, and the first bad one is reported
    // alone, as the second and third rows show.
    const std::vector<std::pair<nlohmann::json, std::string>> cases = {
        {{{"kind", "meeting"}}, "Invalid 'kind' value 'meeting'. Use one of: recording, dictation, import."},
        {{{"kind", "meeting"}, {"since", "soon"}}, "Invalid 'kind' value 'meeting'. Use one of: recording, dictation, import."},
        {{{"since", "soon"}, {"before", "later"}},
         "Invalid 'since' value 'soon'. Use a relative format (24h, 7d, 2w) or ISO 8601 (2026-05-22, "
         "2026-05-22T11:05:07Z)."},
        {{{"before", "later"}},
         "Invalid 'before' value 'later'. Use a relative format (24h, 7d, 2w) or ISO 8601 (2026-05-22, "
         "2026-05-22T11:05:07Z)."},
    };
    for (const auto &[arguments, text] : cases) {
        const auto result = call("list_recordings", arguments);
        EXPECT_TRUE(result.isError) << arguments.dump();
        EXPECT_EQ(result.text, text);
    }
}

TEST_F(LibraryToolsTest, SearchNeedsAQueryAndReportsBadSyntax)
{
    // Absent arguments, an absent key, an empty string and a number all count as a missing query.
    for (const auto &arguments : {nlohmann::json(nullptr), nlohmann::json::object(), nlohmann::json{{"query", ""}},
                                  nlohmann::json{{"query", 5}}}) {
        const auto result = call("search", arguments);
        EXPECT_TRUE(result.isError);
        EXPECT_EQ(result.text, "Missing required argument: 'query'.") << arguments.dump();
    }
    const auto hits = call("search", {{"query", "budget"}});
    ASSERT_FALSE(hits.isError) << hits.text;
    const auto json = nlohmann::json::parse(hits.text);
    EXPECT_EQ(json["query"], "budget");
    ASSERT_EQ(json["hits"].size(), 2u);
    EXPECT_NE(json["hits"][0]["snippet"].get<std::string>().find("«budget»"), std::string::npos);

    // An unclosed quote is a syntax error in the full-text query language. rfind from position 0
    // tests for a prefix only, which leaves the wording after it open.
    const auto broken = call("search", {{"query", "\"unclosed"}});
    EXPECT_TRUE(broken.isError);
    EXPECT_EQ(broken.text.rfind("Invalid FTS query: ", 0), 0u) << broken.text;
}

TEST_F(LibraryToolsTest, SearchDefaultsToTenHits)
{
    // Twelve matching segments exceed both limits, so 10 and 11 hits can only come from the limit.
    // UINT64_MAX does not fit a signed 64-bit limit and leaves the default in force.
    std::vector<testing::LibraryFixture::Segment> segments;
    for (int i = 0; i < 12; ++i)
        segments.push_back({i * 1000, i * 1000 + 500, "again word " + std::to_string(i)});
    library.addTranscript(idNumber(4), "base", "en", "again", segments);
    EXPECT_EQ(nlohmann::json::parse(call("search", {{"query", "again"}}).text)["hits"].size(), 10u);
    EXPECT_EQ(nlohmann::json::parse(call("search", {{"query", "again"}, {"limit", 11}}).text)["hits"].size(), 11u);
    EXPECT_EQ(nlohmann::json::parse(call("search", {{"query", "again"}, {"limit", UINT64_MAX}}).text)["hits"].size(),
              10u);
}

TEST_F(LibraryToolsTest, TranscriptsByPrefixAndTheirErrors)
{
    const auto markdown = call("get_transcript", {{"id", idNumber(3).substr(0, 8)}});
    ASSERT_FALSE(markdown.isError) << markdown.text;
    EXPECT_EQ(markdown.text.rfind("---", 0), 0u);
    EXPECT_NE(markdown.text.find("the budget is fine"), std::string::npos);

    // Three characters are refused with a note on the minimum, while four are looked up. An empty
    // id counts as missing, not as too short.
    const std::vector<std::pair<nlohmann::json, std::string>> errors = {
        {{{"id", "abc"}}, "No media item found for id 'abc (prefix must be at least 4 chars)'."},
        {{{"id", "ffff"}}, "No media item found for id 'ffff'."},
        {nlohmann::json::object(), "Missing required argument: 'id'."},
        {{{"id", ""}}, "Missing required argument: 'id'."},
    };
    for (const auto &[arguments, text] : errors) {
        const auto result = call("get_transcript", arguments);
        EXPECT_TRUE(result.isError);
        EXPECT_EQ(result.text, text);
    }
    // All 25 ids begin with a000, yet the message says 6, so the number is a capped count and the
    // ellipsis stands for further matches. The ellipsis is three bytes long in UTF-8, hence the
    // comparison of the last three bytes.
    const auto ambiguous = call("get_transcript", {{"id", "a000"}});
    EXPECT_TRUE(ambiguous.isError);
    EXPECT_EQ(ambiguous.text.rfind("Prefix 'a000' is ambiguous (6 matches): ", 0), 0u) << ambiguous.text;
    EXPECT_EQ(ambiguous.text.substr(ambiguous.text.size() - 3), "…");
}

TEST_F(LibraryToolsTest, UnknownToolsAreErrorsAndTheNextCallStillWorks)
{
    const auto result = call("delete", {{"id", idNumber(1)}});
    EXPECT_TRUE(result.isError);
    EXPECT_EQ(result.text, "Unknown tool: delete");
    EXPECT_FALSE(call("list_recordings", nullptr).isError);
}

// What the agent is shown names what failed; never the statement, never a text cut short.
TEST_F(LibraryToolsTest, ErrorsNameWhatFailed)
{
    using namespace std::string_literals;
    // The s suffix keeps what follows an embedded NUL, where a plain literal would end at it. The
    // minimum length applies to the raw bytes: a0 and a NUL are three and too short, although
    // their shown form has six characters.
    const std::vector<std::tuple<std::string, nlohmann::json, std::string>> typed = {
        {"get_transcript", {{"id", "ffff\0ffff"s}}, "No media item found for id 'ffff\\x00ffff'."},
        {"get_transcript", {{"id", "a0\0"s}}, "No media item found for id 'a0\\x00 (prefix must be at least 4 chars)'."},
        {"list_recordings", {{"kind", "video\0"s}}, "Invalid 'kind' value 'video\\x00'. Use one of: recording, dictation, import."},
        {"de\0lete"s, nlohmann::json::object(), "Unknown tool: de\\x00lete"},
    };
    for (const auto &[tool, arguments, text] : typed) {
        const auto result = call(tool, arguments);
        EXPECT_TRUE(result.isError);
        EXPECT_EQ(result.text, text);
    }

    // Dropped last, through the fixture's writable connection, because searches and listings fail
    // from here on. The expected texts name the missing table under "Internal error", not as a bad
    // query.
    library.database().write([](db::Connection &connection) {
        connection.execute("DROP TABLE segment_fts");
        connection.execute("DROP TABLE analysis");
    });
    const std::vector<std::tuple<std::string, nlohmann::json, std::string>> broken = {
        {"search", {{"query", "budget"}}, "Internal error: no such table: segment_fts"},
        {"list_recordings", nlohmann::json::object(), "Internal error: no such table: analysis"},
    };
    for (const auto &[tool, arguments, text] : broken) {
        const auto result = call(tool, arguments);
        EXPECT_TRUE(result.isError);
        EXPECT_EQ(result.text, text);
    }
}

// A library another program keeps locked for longer than a lock is waited for: the call is
// answered with the library's failure, not as a bad query, and the server goes on.
TEST(LibraryToolsLocked, ALockedLibraryIsTheLibrarysFailureAndTheNextCallIsServed)
{
    testing::TemporaryFolder folder;
    const auto file = folder.path() / "vesk.sqlite";
    {
        // The scope closes the fixture's connection before the next step, since SQLite can't leave
        // WAL mode while another connection has the file open.
        testing::LibraryFixture library(file);
        library.add(testing::LibraryFixture::item(idNumber(1), MediaKind::recording, now));
        library.addTranscript(idNumber(1), "base", "en", "budget", {{0, 1000, "budget", 0}});
    }
    sqlite3 *holder = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &holder), SQLITE_OK);
    // With a rollback journal an exclusive transaction shuts readers out; in WAL mode they would
    // carry on and no call would fail.
    ASSERT_EQ(sqlite3_exec(holder, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr), SQLITE_OK);
    LibraryTools tools(db::Database::open(file, db::Database::Mode::readOnly), [] { return now; });
    // Taken after the tools have opened the file, so that the lock is met by the calls and not by
    // the opening.
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE; DELETE FROM meta", nullptr, nullptr, nullptr), SQLITE_OK);

    const nlohmann::json arguments = {{"query", "budget"}};
    const auto listing = tools.call("list_recordings", nullptr);
    EXPECT_TRUE(listing.isError);
    EXPECT_EQ(listing.text, "Internal error: database is locked");
    // The search meets the same lock while the full-text index loads, and says so in SQLite's words.
    const auto search = tools.call("search", &arguments);
    EXPECT_TRUE(search.isError);
    EXPECT_EQ(search.text.rfind("Internal error: ", 0), 0u) << search.text;

    // Releases the lock and restores the deleted rows, so the same tools object can answer the
    // same query without being reopened.
    sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
    const auto served = tools.call("search", &arguments);
    EXPECT_FALSE(served.isError) << served.text;
}

} // namespace
} // namespace vesk::mcp
