// The companion programs on a library that an application closed cleanly (its log folded into
// the file and gone) in a place they cannot write: a read-only mount, another user's folder
// without write permission. They cannot make the log's files there, and read the library as
// it stands.

#include <fstream>
#include <iterator>
#include <map>

#include <gtest/gtest.h>
#include <unistd.h>

#include "testing/LibraryFixture.h"
#include "testing/Subprocess.h"
#include "testing/TemporaryFolder.h"
#include "testing/TestEnvironment.h"

namespace vesk::companion {
namespace {

namespace fs = std::filesystem;

// The first eight characters serve as the short form that the list must show and that "show" must
// accept.
const std::string itemId = "5c0ffee0-2222-4c4c-8d8d-000000000002";
// Used as both user and group id, for owning the files and for running the programs.
constexpr unsigned nobody = 65534;

enum class Place { readOnlyMount, anotherUsersFolder };

// Opened as binary so that the comparison covers the exact bytes. A file that cannot be opened
// gives an empty string.
std::string fileBytes(const fs::path &file)
{
    std::ifstream stream(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

/// A home whose library holds one transcribed recording, closed as the application closes it.
class UnwritableLibrary : public ::testing::TestWithParam<Place> {
protected:
    void SetUp() override
    {
        // Skipping in SetUp also keeps the test body from running.
        if (::geteuid() != 0)
            GTEST_SKIP() << "mounting a folder read-only and running a program as another user need root";
        {
            // The block ends the fixture's life before the files are checked and handed over, so
            // nothing in this process still holds the library.
            testing::LibraryFixture library(database());
            library.add(testing::LibraryFixture::item(itemId, MediaKind::recording, 1779447907));
            library.addTranscript(itemId, "base", "en", "the budget for spring",
                                  {{0, 1500, "the budget for spring", {}}});
            library.database().close();
        }
        // Made now, while the storage root can still be written.
        for (const char *folder : {"recordings", "imports", "dictations", "notes"})
            fs::create_directories(storageRoot() / folder);
        // The test depends on a library without these files. If one were left over, the programs
        // would not have to manage without it.
        ASSERT_FALSE(fs::exists(database().string() + "-wal"));
        ASSERT_FALSE(fs::exists(database().string() + "-shm"));
        // Taken before any program runs, for the comparison at the end of the test.
        closedLibrary_ = fileBytes(database());
        if (GetParam() == Place::anotherUsersFolder) {
            // The iterator yields what is inside the home but not the home itself, which therefore
            // gets its own chown below. lchown changes a symbolic link and not its target.
            for (const auto &entry : fs::recursive_directory_iterator(home_.path()))
                ASSERT_EQ(::lchown(entry.path().c_str(), nobody, nobody), 0) << entry.path();
            ASSERT_EQ(::chown(home_.path().c_str(), nobody, nobody), 0);
            // The owner may list and enter the folder but create nothing in it. This comes last,
            // and it binds the programs because they run as that owner and not as root, which
            // ignores permission bits.
            fs::permissions(storageRoot(), fs::perms(0500));
        }
    }

    // Must agree with the XDG_DATA_HOME that run() sets, below which the programs look for their
    // library.
    fs::path storageRoot() const { return home_.path() / "data" / "Vesk"; }
    fs::path database() const { return storageRoot() / "vesk.sqlite"; }

    /// Runs a companion program with the library in the test's place.
    testing::ProcessResult run(const std::string &variable, const std::vector<std::string> &arguments,
                               const std::string &input = {}) const
    {
        const std::map<std::string, std::string> environment = {
            {"HOME", home_.path().string()}, {"XDG_DATA_HOME", (home_.path() / "data").string()}, {"TZ", "UTC"}};
        std::vector<std::string> command = {testing::environmentPath(variable.c_str())};
        command.insert(command.end(), arguments.begin(), arguments.end());
        // The shell receives the storage root as $0 and the program with its arguments as "$@".
        // The bind mount comes first because the read-only remount needs a mount point to act on.
        // exec then puts the program in the shell's place, so its exit status is the one returned,
        // and a failed mount ends in a failure status instead of a run on a writable folder.
        if (GetParam() == Place::readOnlyMount) {
            // The storage root mounted read-only over itself, seen by this program alone.
            std::vector<std::string> wrapped = {
                "-m", "--propagation", "private", "/bin/sh", "-c",
                R"(mount --bind "$0" "$0" && mount -o remount,ro,bind "$0" && exec "$@")", storageRoot().string()};
            wrapped.insert(wrapped.end(), command.begin(), command.end());
            return testing::runProcess("/usr/bin/unshare", wrapped, environment, input);
        }
        // Clearing the supplementary groups matters as well, since the program would otherwise
        // keep those of root.
        std::vector<std::string> wrapped = {"--reuid=" + std::to_string(nobody), "--regid=" + std::to_string(nobody),
                                            "--clear-groups"};
        wrapped.insert(wrapped.end(), command.begin(), command.end());
        return testing::runProcess("/usr/bin/setpriv", wrapped, environment, input);
    }

    testing::TemporaryFolder home_;
    std::string closedLibrary_;
};

// The programs run one after another on the same library, so each also meets whatever the one
// before it might have left.
TEST_P(UnwritableLibrary, EveryCompanionReadsTheLibraryAsItStands)
{
    const auto list = run("VESK_CLI", {"list"});
    EXPECT_EQ(list.exitStatus, 0) << list.standardError;
    EXPECT_NE(list.standardOutput.find(itemId.substr(0, 8)), std::string::npos) << list.standardOutput;

    const auto search = run("VESK_CLI", {"search", "budget"});
    EXPECT_EQ(search.exitStatus, 0) << search.standardError;
    EXPECT_NE(search.standardOutput.find("budget"), std::string::npos) << search.standardOutput;

    const auto show = run("VESK_CLI", {"show", itemId.substr(0, 8)});
    EXPECT_EQ(show.exitStatus, 0) << show.standardError;
    EXPECT_NE(show.standardOutput.find("the budget for spring"), std::string::npos) << show.standardOutput;

    // The server gets both requests as its whole input and is expected to answer them and exit
    // with 0.
    const auto mcp = run("VESK_MCP", {},
                         R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})"
                         "\n"
                         R"({"jsonrpc":"2.0","id":2,"method":"tools/call",)"
                         R"("params":{"name":"search","arguments":{"query":"budget"}}})"
                         "\n");
    EXPECT_EQ(mcp.exitStatus, 0) << mcp.standardError;
    EXPECT_NE(mcp.standardOutput.find(R"("id":2,"jsonrpc":"2.0","result":{"content")"), std::string::npos)
        << mcp.standardOutput;
    EXPECT_NE(mcp.standardOutput.find(R"("isError":false)"), std::string::npos) << mcp.standardOutput;
    // The tool's answer carries the full id, unlike the list, which is checked for the short form
    // only.
    EXPECT_NE(mcp.standardOutput.find(itemId), std::string::npos) << mcp.standardOutput;

    // Nothing was written beside the library or into it.
    EXPECT_FALSE(fs::exists(database().string() + "-wal"));
    EXPECT_FALSE(fs::exists(database().string() + "-shm"));
    // Catches a change inside the file that leaves no extra file behind, such as a rewritten
    // header.
    EXPECT_EQ(fileBytes(database()), closedLibrary_);
}

INSTANTIATE_TEST_SUITE_P(Places, UnwritableLibrary,
                         ::testing::Values(Place::readOnlyMount, Place::anotherUsersFolder),
                         [](const ::testing::TestParamInfo<Place> &info) {
                             // googletest allows only letters, digits and underscores in these
                             // names.
                             return info.param == Place::readOnlyMount ? "ReadOnlyMount" : "AnotherUsersFolder";
                         });

} // namespace
} // namespace vesk::companion
