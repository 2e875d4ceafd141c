/*
 * Resolves typed ids against a real database in a temporary folder. The fixture adds the rows,
 * while resolve opens the same file read-only through openDatabase, and outcome turns an error
 * into a value that can be compared. The Bootstrap tests cover the opening itself: a missing file,
 * a file that is no database, and a refused write.
 */
#include "companion/IDResolver.h"

#include <algorithm>
#include <fstream>

#include <gtest/gtest.h>

#include "companion/Bootstrap.h"
#include "companion/LibraryError.h"
#include "testing/LibraryFixture.h"
#include "testing/TemporaryFolder.h"

namespace vesk::companion {
namespace {

// Made-up wording, so that a match shows the texts came from the caller. "~~" cannot be mistaken
// for a part of an id.
const ProgramTexts texts{.databaseMissingAdvice = "Start it.", .ambiguityEllipsis = "~~"};

class IDResolverTest : public ::testing::Test {
protected:
    // Opens the database anew for each call, so rows added between two calls are seen.
    std::string resolve(std::string_view typed)
    {
        const auto database = openDatabase(StorageManager(folder.path()), texts);
        return database->read([&](db::Connection &connection) { return resolveItemId(connection, typed, texts); });
    }

    /// The error's case and text, or the resolved id as the text.
    std::pair<std::optional<LibraryError::Case>, std::string> outcome(std::string_view typed)
    {
        // Only a LibraryError becomes a value; an error of the database layer gets through and
        // fails the test.
        try {
            return {std::nullopt, resolve(typed)};
        } catch (const LibraryError &error) {
            return {error.which(), error.what()};
        }
    }

    void addItems(const std::vector<std::string> &ids)
    {
        for (std::size_t index = 0; index < ids.size(); ++index)
            library.add(testing::LibraryFixture::item(ids[index], MediaKind::recording, double(index)));
    }

    // The order of these two members matters: the library's path is built from the folder, and on
    // the way out the library is closed before its folder goes.
    vesk::testing::TemporaryFolder folder;
    testing::LibraryFixture library{folder.path() / "vesk.sqlite"};
};

// The first two share "3f2b8a10-" and differ in the next character; the third has nothing in
// common with them.
const std::string first = "3f2b8a10-1111-4c4c-8d8d-000000000001";
const std::string second = "3f2b8a10-2222-4c4c-8d8d-000000000002";
const std::string other = "9a9a9a9a-3333-4c4c-8d8d-000000000003";

TEST_F(IDResolverTest, FullIdInAnyCase)
{
    addItems({first, second});
    EXPECT_EQ(resolve(first), first);
    EXPECT_EQ(resolve("3F2B8A10-1111-4C4C-8D8D-000000000001"), first);
    EXPECT_EQ(resolve("3f2B8a10-2222-4C4c-8d8D-000000000002"), second);
}

TEST_F(IDResolverTest, UniquePrefix)
{
    addItems({first, second, other});
    EXPECT_EQ(resolve("9A9A"), other);
    // One character beyond the shared nine is enough to leave a single match.
    EXPECT_EQ(resolve("3f2b8a10-1"), first);
}

TEST_F(IDResolverTest, FailuresCarryTheTextAsTyped)
{
    addItems({first, second, other});
    // As a LIKE pattern these would match all three ids, each being 36 characters long, and the
    // error would be an ambiguous prefix.
    const std::string underscores(36, '_');
    const std::vector<std::tuple<std::string, LibraryError::Case, std::string>> cases = {
        {"abc", LibraryError::Case::notFound, "No media item found for id 'abc (prefix must be at least 4 chars)'."},
        {"ABC", LibraryError::Case::notFound, "No media item found for id 'ABC (prefix must be at least 4 chars)'."},
        {"", LibraryError::Case::notFound, "No media item found for id ' (prefix must be at least 4 chars)'."},
        {"ffff", LibraryError::Case::notFound, "No media item found for id 'ffff'."},
        // Looked up exactly, never as a pattern.
        {underscores, LibraryError::Case::notFound, "No media item found for id '" + underscores + "'."},
        {"________-____-____-____-____________", LibraryError::Case::notFound,
         "No media item found for id '________-____-____-____-____________'."},
        // 37 characters: a prefix that matches nothing.
        {first + " ", LibraryError::Case::notFound, "No media item found for id '" + first + " '."},
        {"3F2B", LibraryError::Case::ambiguousPrefix,
         "Prefix '3F2B' is ambiguous (2 matches): " + first + ", " + second},
    };
    for (const auto &[typed, which, message] : cases) {
        const auto [error, text] = outcome(typed);
        EXPECT_EQ(error, which) << typed;
        EXPECT_EQ(text, message) << typed;
    }
}

TEST_F(IDResolverTest, CharactersAreCountedNotBytes)
{
    addItems({first});
    // Three characters in six bytes: too short, without a query.
    EXPECT_EQ(outcome("äöü").second, "No media item found for id 'äöü (prefix must be at least 4 chars)'.");
    // Four characters in eight bytes pass the length check and are looked up, so the message lacks
    // the hint about the minimum.
    EXPECT_EQ(outcome("ÄÖÜß").second, "No media item found for id 'ÄÖÜß'.");
}

TEST_F(IDResolverTest, UnderscoresKeepTheirPatternMeaningInAPrefix)
{
    addItems({first});
    // The pattern becomes "____%", which fits any id of four or more characters, and so finds the
    // only item.
    EXPECT_EQ(resolve("____"), first);
    library.add(testing::LibraryFixture::item(other, MediaKind::import, 5));
    EXPECT_EQ(outcome("____").first, LibraryError::Case::ambiguousPrefix);
}

TEST_F(IDResolverTest, SixOrMoreMatchesShowFiveIdsAndTheEllipsis)
{
    std::vector<std::string> ids;
    // The ids differ in the last digit alone; one digit keeps them at 36 characters.
    for (int index = 1; index <= 7; ++index)
        ids.push_back("abcd0000-0000-4000-8000-00000000000" + std::to_string(index));
    addItems(ids);
    const auto [error, text] = outcome("abcd");
    ASSERT_EQ(error, LibraryError::Case::ambiguousPrefix);
    // Seven ids are stored, but the query stops at six, so six is the number reported.
    EXPECT_EQ(text.rfind("Prefix 'abcd' is ambiguous (6 matches): ", 0), 0U) << text;
    EXPECT_EQ(text.substr(text.size() - 2), "~~");
    const auto listed = text.substr(std::string("Prefix 'abcd' is ambiguous (6 matches): ").size());
    // Four commas separate five ids. The sixth match is not listed and only brings in the
    // ellipsis.
    EXPECT_EQ(std::count(listed.begin(), listed.end(), ','), 4) << listed;
    // The ellipsis follows the last id directly, without a space.
    EXPECT_NE(listed[listed.size() - 3], ' ');
}

TEST(Bootstrap, AMissingDatabaseIsReportedAndNotCreated)
{
    vesk::testing::TemporaryFolder folder;
    const StorageManager storage(folder.path() / "Vesk");
    try {
        openDatabase(storage, texts);
        FAIL() << "opened";
    } catch (const LibraryError &error) {
        EXPECT_EQ(error.which(), LibraryError::Case::databaseMissing);
        EXPECT_EQ(std::string(error.what()),
                  "Vesk database not found at " + (folder.path() / "Vesk" / "vesk.sqlite").string() + ". Start it.");
    }
    // Neither the storage manager nor the failed opening has made the file, although the notes
    // folder below is there.
    EXPECT_FALSE(std::filesystem::exists(storage.databaseURL()));
    EXPECT_TRUE(std::filesystem::is_directory(storage.notesFolder()));
}

TEST(Bootstrap, AFileThatIsNoDatabaseFailsAtOpening)
{
    vesk::testing::TemporaryFolder folder;
    const StorageManager storage(folder.path());
    std::ofstream(storage.databaseURL()) << "this is not a database, just some text that is long enough";
    // No statement is run here: openDatabase itself has to notice the wrong file, and the error is
    // the database layer's, not that of a missing library.
    EXPECT_THROW(openDatabase(storage, texts), db::DatabaseError);
}

TEST(Bootstrap, OpensReadOnly)
{
    vesk::testing::TemporaryFolder folder;
    { testing::LibraryFixture library(folder.path() / "vesk.sqlite"); }
    const auto database = openDatabase(StorageManager(folder.path()), texts);
    // The callback tries to write through a connection meant for reading, and the error has to
    // come out of read.
    EXPECT_THROW(database->read([](db::Connection &connection) {
        connection.execute("INSERT INTO meta(key, value) VALUES ('a', 'b')");
    }),
                 db::DatabaseError);
}

TEST_F(IDResolverTest, AnIdHoldingControlCharactersIsShownEscapedNotCut)
{
    using namespace std::string_literals;
    addItems({first});
    // The s suffix keeps the length of the literal, so the text goes on after the zero byte; a
    // plain literal would end there.
    EXPECT_EQ(outcome("3f2b\0a10"s).second, "No media item found for id '3f2b\\x00a10'.");
    // The zero byte counts as a character, which makes three and is still too short.
    EXPECT_EQ(outcome("\0ab"s).second, "No media item found for id '\\x00ab (prefix must be at least 4 chars)'.");
    // 35 characters and a line feed make 36, so this is an exact lookup and the line feed is not
    // trimmed.
    EXPECT_EQ(outcome("3f2b8a10-1111-4c4c-8d8d-00000000000\n"s).second,
              "No media item found for id '3f2b8a10-1111-4c4c-8d8d-00000000000\\x0a'.");
}

} // namespace
} // namespace vesk::companion
