/*
 * Runs the tool in throwaway homes and checks exit status, standard output and standard error
 * separately. CliHome gives the paths, and LibraryFixture fills the database where a test needs
 * one; other tests leave it out, damage it or lock it. Status 0 stands for an answer, 1 for a
 * failed lookup or a library that cannot be read, 2 for a bad option value or query, 3 for a
 * missing database and 64 for a wrong command line. The read-only tests compare bytes and modes
 * before and after the runs.
 */
#include "cli/VeskCLI.h"

#include <chrono>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/CliRun.h"
#include "testing/FileModes.h"
#include "testing/LibraryFixture.h"
#include "testing/Subprocess.h"
#include "testing/TestEnvironment.h"

namespace vesk::cli {
namespace {

using testing::CliHome;
using testing::CliResult;
namespace fs = std::filesystem;

// The prefix 3f2b in the status table resolves to this id.
const std::string itemId = "3f2b8a10-1111-4c4c-8d8d-000000000001";

/// A home with a library of one transcribed recording.
class VeskCLITest : public ::testing::Test {
protected:
    // The fixture is local and ends with the constructor, so a test body starts with a filled
    // library that the fixture no longer holds open.
    VeskCLITest()
    {
        vesk::testing::LibraryFixture library(home.database());
        library.add(vesk::testing::LibraryFixture::item(itemId, MediaKind::recording, 1779447907));
        library.addTranscript(itemId, "base", "en", "hello world", {{0, 1000, "hello world", {}}});
    }

    CliHome home;
};

TEST_F(VeskCLITest, WithoutArgumentsPrintsTheRootHelp)
{
    const auto result = home.run({});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_NE(result.out.find("Vesk CLI — query recordings, transcripts, and notes."), std::string::npos);
    // Each search starts where the text before it was found, so the order of the help is checked
    // too. A missing text fails by name and leaves the position alone, so that the later ones are
    // still looked for.
    std::size_t previous = 0;
    for (const char *line : {"list", "List recent recordings, dictations, and imports.", "show",
                             "Show a media item with its transcript and notes.", "search",
                             "Full-text search across transcripts (SQLite FTS5).", "path",
                             "Print the absolute path to a media item's audio file.", "root",
                             "Print the Vesk storage root directory."}) {
        const auto at = result.out.find(line, previous);
        EXPECT_NE(at, std::string::npos) << line;
        previous = at == std::string::npos ? previous : at;
    }
}

TEST_F(VeskCLITest, HelpAndVersion)
{
    const auto version = home.run({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "0.1.0\n");

    // Help leaves the parser as an exception with status 0, before required arguments count:
    // `search --help` succeeds although `search` alone ends with 64.
    for (const char *command : {"list", "show", "search", "path", "root"}) {
        const auto help = home.run({command, "--help"});
        EXPECT_EQ(help.status, 0) << command;
        EXPECT_NE(help.out.find(command), std::string::npos);
    }
    const auto show = home.run({"show", "--help"});
    EXPECT_NE(show.out.find("Output format: md (default), text, or json."), std::string::npos) << show.out;
    EXPECT_NE(show.out.find("Media item ID (full or prefix, min 4 chars)."), std::string::npos);
    const auto list = home.run({"list", "--help"});
    // Each description must stay on one line of the help, as find would miss one broken by a line
    // feed.
    for (const char *text : {"Maximum number of items.", "Time window like 24h, 7d, 2w.",
                             "Filter by kind: recording, dictation, import.", "Emit JSON instead of a human table."})
        EXPECT_NE(list.out.find(text), std::string::npos) << text;
    const auto search = home.run({"search", "--help"});
    for (const char *text : {"Query string. FTS5 syntax supported (e.g. \"auth NEAR refactor\").",
                             "Maximum number of hits.", "Emit JSON instead of a human list."})
        EXPECT_NE(search.out.find(text), std::string::npos) << text;
}

struct StatusCase {
    std::vector<std::string> arguments;
    int status;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// StatusCase. A failing row then reads `list --limit many -> 64` and not as raw bytes.
void PrintTo(const StatusCase &value, std::ostream *stream)
{
    for (const auto &argument : value.arguments)
        *stream << argument << ' ';
    *stream << "-> " << value.status;
}

// Each row runs as its own test with a new home, so no row sees what another left behind.
class ExitStatusTable : public VeskCLITest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(ExitStatusTable, EndsWithTheStatusAndNothingOnStandardOutputOnFailure)
{
    const auto result = home.run(GetParam().arguments);
    std::string command;
    for (const auto &argument : GetParam().arguments)
        command += argument + " ";
    EXPECT_EQ(result.status, GetParam().status) << command << "\n" << result.err;
    // The two streams exclude each other: a script that reads standard output gets an answer or
    // nothing, and a success prints no warnings.
    if (result.status != 0) {
        EXPECT_EQ(result.out, "") << command;
        EXPECT_NE(result.err, "") << command;
    } else {
        EXPECT_EQ(result.err, "") << command;
    }
}

// Bad values fall into two groups. An unknown --kind or --since passes the parser and is refused
// by the command with 2, while an unknown --format or a limit that is no whole number is refused
// by the parser with 64. Leading zeros and a plus sign are accepted, and -1 is taken as the
// limit's value, not as an option. The long row of nines is above the largest 64-bit integer,
// about 1.8e19. An unclosed quote is an FTS5 syntax error and counts as a bad value, whereas an id
// that is too short or unknown is a failed lookup with 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExitStatusTable,
    ::testing::Values(
        StatusCase{{"list"}, 0}, StatusCase{{"list", "--limit", "-1"}, 0}, StatusCase{{"list", "--limit=-1"}, 0},
        StatusCase{{"list", "--limit", "+5"}, 0}, StatusCase{{"list", "--limit", "0"}, 0},
        StatusCase{{"list", "--limit", "010"}, 0}, StatusCase{{"search", "hello", "--limit", "007"}, 0},
        StatusCase{{"list", "--kind", "video"}, 2}, StatusCase{{"list", "--since", "2026-05-22"}, 2},
        StatusCase{{"list", "--json", "--kind", "Recording"}, 2}, StatusCase{{"search", "hello"}, 0},
        StatusCase{{"search", "nothing"}, 0}, StatusCase{{"search", "\"hello"}, 2},
        StatusCase{{"show", "3f2b"}, 0}, StatusCase{{"show", "abc"}, 1}, StatusCase{{"show", "ffff"}, 1},
        StatusCase{{"path", itemId}, 0}, StatusCase{{"path", "abc"}, 1}, StatusCase{{"root"}, 0},
        // The command line itself is wrong.
        StatusCase{{"list", "--limit", "many"}, 64},
        StatusCase{{"list", "--limit", "0x10"}, 64}, StatusCase{{"list", "--limit", "1e3"}, 64},
        StatusCase{{"list", "--limit", "1.5"}, 64}, StatusCase{{"list", "--limit", ""}, 64},
        StatusCase{{"list", "--limit", "99999999999999999999"}, 64}, StatusCase{{"list", "--limit"}, 64},
        StatusCase{{"list", "extra"}, 64},
        StatusCase{{"list", "-l"}, 64}, StatusCase{{"delete"}, 64}, StatusCase{{"search"}, 64},
        StatusCase{{"show"}, 64}, StatusCase{{"path"}, 64}, StatusCase{{"path", "abc", "--json"}, 64},
        StatusCase{{"show", "3f2b", "--format", "JSON"}, 64},
        StatusCase{{"show", "3f2b", "--format", "markdown"}, 64}, StatusCase{{"root", "extra"}, 64},
        StatusCase{{"--bogus"}, 64}));

TEST(MissingLibrary, EveryCommandThatNeedsItEndsWithStatus3AndLeavesNoDatabase)
{
    // Some rows are wrong in themselves as well: an unknown kind, an unreadable window, an
    // unclosed quote, an id of three characters. Status 3 for them shows that the missing database
    // is reported before any of that.
    for (const auto &arguments :
         {std::vector<std::string>{"list"}, {"list", "--kind", "video", "--since", "x"}, {"list", "--json"},
          {"search", "\"bad"}, {"show", "abc"}, {"path", "abcd"}}) {
        CliHome home;
        const auto result = home.run(arguments);
        EXPECT_EQ(result.status, 3) << arguments[0];
        EXPECT_EQ(result.out, "");
        const std::string message = "Vesk database not found at " + home.database().string() +
                                    ". Has Vesk been launched at least once?";
        // With --json the error is an object, still on standard error. It is parsed before
        // comparing, so the layout plays no part here.
        if (arguments.back() == "--json")
            EXPECT_EQ(nlohmann::json::parse(result.err),
                      (nlohmann::json{{"error", "error"}, {"message", message}}));
        else
            EXPECT_EQ(result.err, "error: " + message + "\n");
        // Asking for the library must not create it, although the storage folders around it are
        // made.
        EXPECT_FALSE(fs::exists(home.database()));
        for (const char *folder : {"recordings", "imports", "dictations", "notes"})
            EXPECT_TRUE(fs::is_directory(home.storageRoot() / folder)) << folder;
    }
}

TEST(UnreadableLibrary, AFileThatIsNoDatabaseIsAnErrorNeverAnEmptyAnswer)
{
    CliHome home;
    fs::create_directories(home.storageRoot());
    // Long enough to hold a database header but without a valid one. The temporary stream closes
    // at the end of the statement, so the bytes are in the file before the first run.
    std::ofstream(home.database()) << std::string(4096, 'x');

    for (const char *command : {"list", "show", "path"}) {
        // show and path need an id; without one they would end with 64 before the file is opened.
        const auto result = command == std::string("list") ? home.run({command}) : home.run({command, "abcd"});
        EXPECT_EQ(result.status, 1) << command;
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err.rfind("Error: file is not a database", 0), 0U) << result.err;
    }
    // Not the query's fault: the search fails as the library's failure too.
    for (const bool json : {false, true}) {
        // The answer is the same plain line with and without --json, because the exception gets as
        // far as the last handler of runVeskCLI, which writes "Error: " with a capital letter and
        // knows no JSON.
        const auto search = json ? home.run({"search", "hello", "--json"}) : home.run({"search", "hello"});
        EXPECT_EQ(search.status, 1);
        EXPECT_EQ(search.out, "");
        EXPECT_EQ(search.err, "Error: file is not a database (" + home.database().string() + ")\n");
    }
}

TEST(UnreadableLibrary, AnEmptyFileOrAFolderIsNoLibraryEither)
{
    CliHome empty;
    fs::create_directories(empty.storageRoot());
    // SQLite by itself takes a file of zero bytes for a database without tables, so there is no
    // bad header to refuse, unlike in the test above.
    std::ofstream(empty.database()).flush();
    CliHome folder;
    // Puts a folder where the file should be: the path exists, so this is not the missing library
    // of status 3.
    fs::create_directories(folder.database());
    for (const CliHome *home : {&empty, &folder}) {
        const auto list = home->run({"list"});
        EXPECT_EQ(list.status, 1);
        EXPECT_EQ(list.out, "");
        EXPECT_EQ(list.err.rfind("Error: ", 0), 0U) << list.err;
        const auto search = home->run({"search", "hello"});
        EXPECT_EQ(search.status, 1);
        EXPECT_EQ(search.out, "");
        EXPECT_EQ(search.err.rfind("Error: ", 0), 0U) << search.err;
    }
    // Still zero bytes: the failed runs wrote no header or tables into the file.
    EXPECT_EQ(fs::file_size(empty.database()), 0U);
}

// A library that cannot be read is the library's failure, never the user's query or usage:
// the text names what failed (a table, the file), never the statement.
TEST(UnreadableLibrary, ABrokenOrLockedLibraryIsAFailureOfTheLibrary)
{
    const std::string id = "3f2b8a10-1111-4c4c-8d8d-000000000001";
    CliHome broken;
    {
        vesk::testing::LibraryFixture library(broken.database());
        library.add(vesk::testing::LibraryFixture::item(id, MediaKind::recording, 1779447907));
        library.addTranscript(id, "base", "en", "budget", {{0, 1000, "budget", 0}});
        // The file stays a valid database and only lacks two tables, so opening it works and the
        // failure comes from a command's own statement.
        library.database().write([](db::Connection &connection) {
            connection.execute("DROP TABLE segment_fts");
            connection.execute("DROP TABLE analysis");
        });
    }
    // Both tables are gone in all rows; the message names the one that the command's statement
    // needs, segment_fts for search and analysis for list and show.
    const std::vector<std::pair<std::vector<std::string>, std::string>> missing = {
        {{"search", "budget"}, "Error: no such table: segment_fts\n"},
        {{"search", "budget", "--json"}, "Error: no such table: segment_fts\n"},
        {{"list"}, "Error: no such table: analysis\n"},
        {{"show", "3f2b"}, "Error: no such table: analysis\n"},
    };
    for (const auto &[arguments, err] : missing) {
        const auto result = broken.run(arguments);
        EXPECT_EQ(result.status, 1) << arguments[0];
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, err);
    }

    // Another program holds the library for longer than a lock is waited for.
    CliHome locked;
    {
        vesk::testing::LibraryFixture library(locked.database());
        library.add(vesk::testing::LibraryFixture::item(id, MediaKind::recording, 1779447907));
    }
    // Taken after the fixture's block has ended, so the lock is the holder's alone.
    vesk::testing::LibraryHeldElsewhere holder(locked.database());
    const auto start = std::chrono::steady_clock::now();
    const auto search = locked.run({"search", "budget"});
    // A search that gave up at once would give the same message, so the time shows that it waited
    // for the lock. The steady clock is not moved by changes of the system time.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
    holder.release();
    EXPECT_EQ(search.status, 1);
    EXPECT_EQ(search.out, "");
    EXPECT_EQ(search.err, "Error: database is locked (" + locked.database().string() + ")\n");
}

// Reads the file byte for byte: binary mode and stream buffer iterators skip and convert nothing.
// A file that cannot be opened gives an empty string.
std::string fileBytes(const fs::path &file)
{
    std::ifstream stream(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

TEST(ReadOnly, ReadsWhileTheApplicationWritesAndNeverChangesTheFile)
{
    CliHome home;
    {
        vesk::testing::LibraryFixture library(home.database());
        library.add(vesk::testing::LibraryFixture::item(itemId, MediaKind::recording, 1779447907));

        // The application holds an open write transaction with an uncommitted item.
        CliResult during;
        // The command runs inside the callback, while the transaction is still open. Its result is
        // kept outside and checked after the write has ended.
        library.database().write([&](db::Connection &connection) {
            insert(connection,
                   vesk::testing::LibraryFixture::item("9a9a9a9a-uncommitted", MediaKind::import, 1779500000));
            during = home.run({"list", "--json"});
        });
        EXPECT_EQ(during.status, 0) << during.err;
        const auto document = nlohmann::json::parse(during.out);
        // Stops the test if the count is wrong, since the next line reads the first item. One item
        // means that the uncommitted one was not seen.
        ASSERT_EQ(document["items"].size(), 1U);
        EXPECT_EQ(document["items"][0]["id"], itemId);

        // The write has returned and is committed, so a new run finds the second item while the
        // fixture is still open.
        const auto after = home.run({"show", "9a9a", "--format", "json"});
        EXPECT_EQ(after.status, 0) << after.err;
        EXPECT_EQ(nlohmann::json::parse(after.out)["kind"], "import");
    }

    // With the application gone, every command leaves the file as it was.
    const auto closed = fileBytes(home.database());
    // Each row succeeds, the search without a hit too, so the comparison below covers complete
    // runs and not early failures.
    for (const auto &arguments : {std::vector<std::string>{"list"}, {"search", "x"}, {"show", "9a9a"}, {"path", "9a9a"}})
        EXPECT_EQ(home.run(arguments).status, 0) << arguments[0];
    EXPECT_EQ(fileBytes(home.database()), closed);
}

// The companion only reads: an older library's modes stay as they are.
TEST(ReadOnly, ChangesNoMode)
{
    CliHome home;
    { vesk::testing::LibraryFixture library(home.database()); }
    const fs::path recording = home.storageRoot() / "recordings" / "Meeting-2025-03-03-090507.m4a";
    fs::create_directories(recording.parent_path());
    std::ofstream(recording) << "audio";
    // These modes are wider than the 0700 that the tool gives to folders it creates, so a run that
    // applied its own modes to existing ones would be noticed.
    const std::pair<fs::path, int> modes[] = {
        {home.storageRoot(), 0755}, {recording.parent_path(), 0755}, {recording, 0644}, {home.database(), 0644}};
    for (const auto &[path, mode] : modes)
        fs::permissions(path, fs::perms(mode));

    // root is among them because it is the command that creates missing folders.
    for (const auto &arguments : {std::vector<std::string>{"list"}, {"search", "x"}, {"root"}})
        EXPECT_EQ(home.run(arguments).status, 0) << arguments[0];
    for (const auto &[path, mode] : modes)
        EXPECT_EQ(vesk::testing::modeOf(path), mode) << path;
}

TEST(XdgDataHome, MovesTheStorageRoot)
{
    CliHome home;
    // The folder `data` does not exist yet: the run has to create it along with Vesk and the
    // folders below.
    const auto result = home.run({"root"}, {{"XDG_DATA_HOME", (home.home() / "data").string()}});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, (home.home() / "data" / "Vesk").string() + "\n");
    EXPECT_TRUE(fs::is_directory(home.home() / "data" / "Vesk" / "recordings"));
}

TEST(Root, PrintsTheRootAndCreatesItsFolders)
{
    CliHome home;
    const auto result = home.run({"root"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, home.storageRoot().string() + "\n");
    // 0700 lets only the owner in, and the root itself gets the same mode.
    for (const char *folder : {"recordings", "imports", "dictations", "notes"})
        EXPECT_EQ(vesk::testing::modeOf(home.storageRoot() / folder), 0700) << folder;
    EXPECT_EQ(vesk::testing::modeOf(home.storageRoot()), 0700);
    // root answers without a library, so it neither misses the database nor creates one.
    EXPECT_FALSE(fs::exists(home.database()));
}

TEST(Output, AnAnswerThatCannotBeWrittenIsAFailure)
{
    CliHome home;
    const std::string cli = vesk::testing::environmentPath("VESK_CLI");
    // The shell takes the argument after the script as $0, so the program's path needs no quoting.
    // exec replaces the shell, so the status is the program's own. On Linux a write to /dev/full
    // fails for lack of space.
    const auto result = vesk::testing::runProcess("/bin/sh", {"-c", "exec \"$0\" root > /dev/full", cli},
                                                  {{"HOME", home.home().string()}, {"XDG_DATA_HOME", ""}});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_NE(result.standardError.find("cannot write to standard output"), std::string::npos)
        << result.standardError;
}

} // namespace
} // namespace vesk::cli
