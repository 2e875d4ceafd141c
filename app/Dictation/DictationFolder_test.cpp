/*
 * Checks the folder rules at two levels: location() and refusal() as plain functions on made-up
 * values, then prepare() and isPrivate() on real folders below a temporary root. statusOf() builds
 * the input for the table, while preparation() turns the outcome of prepare() into a string, so
 * that success and each refusal can be compared in one line. The case of another owner needs root
 * on disk and is skipped otherwise.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "Dictation/DictationFolder.h"
#include "Dictation/DictationRecorderError.h"
#include "testing/TemporaryFolder.h"

using namespace vesk;

namespace {

// A made-up uid, passed to refusal() explicitly, so the table gives the same results whoever runs
// the tests.
constexpr uid_t me = 1000;

// Fills in just the two fields that refusal() looks at; the rest stay zero.
struct stat statusOf(mode_t mode, uid_t owner)
{
    struct stat status {};
    status.st_mode = mode;
    status.st_uid = owner;
    return status;
}

// The permission bits without the file type, so they compare directly with values such as 0700. A
// failed lstat fails the test and yields 0 from the zeroed status.
mode_t modeOf(const std::filesystem::path &path)
{
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

/// What prepare() said of `folder`; empty when it took it.
std::string preparation(const std::filesystem::path &folder)
{
    try {
        dictation_folder::prepare(folder);
        return {};
    } catch (const DictationRecorderError &error) {
        // Every refusal has to be of this kind; an exception of another type is not caught here
        // and fails the test by itself.
        EXPECT_EQ(error.kind(), DictationRecorderError::Kind::fileSetupFailed);
        return error.what();
    }
}

} // namespace

TEST(DictationFolder, LocationIsPerUser)
{
    EXPECT_EQ(dictation_folder::location(std::filesystem::path("/run/user/1000"), "/tmp", 1000),
              std::filesystem::path("/run/user/1000/vesk-dictation"));
    EXPECT_EQ(dictation_folder::location(std::nullopt, "/var/tmp", 1000),
              std::filesystem::path("/var/tmp/vesk-dictation-1000"));
    EXPECT_EQ(dictation_folder::location(std::nullopt, "/tmp", 0), std::filesystem::path("/tmp/vesk-dictation-0"));
}

// Only a folder of this user with no access for the group or others will do.
TEST(DictationFolder, RefusalTable)
{
    struct Case {
        const char *name;
        mode_t mode;
        uid_t owner;
        std::optional<QString> expected;
    };
    // Owner bits do not matter, so 0500 passes like 0700, while a single group bit (0710) or other
    // bit (0704) is refused. The link has mode 0777 yet is expected to be no folder, which pins
    // the type check ahead of the mode check.
    const Case cases[] = {
        {"private", S_IFDIR | 0700, me, std::nullopt},
        {"private, read-only", S_IFDIR | 0500, me, std::nullopt},
        {"another user's", S_IFDIR | 0700, me + 1, QStringLiteral("belongs to another user")},
        {"root's", S_IFDIR | 0700, 0, QStringLiteral("belongs to another user")},
        {"group may list", S_IFDIR | 0710, me, QStringLiteral("is open to other users (mode 0710)")},
        {"others may read", S_IFDIR | 0704, me, QStringLiteral("is open to other users (mode 0704)")},
        {"everyone's", S_IFDIR | 0777, me, QStringLiteral("is open to other users (mode 0777)")},
        {"shared temporary folder", S_IFDIR | 01777, me, QStringLiteral("is open to other users (mode 1777)")},
        {"a link", S_IFLNK | 0777, me, QStringLiteral("is not a folder")},
        {"a file", S_IFREG | 0600, me, QStringLiteral("is not a folder")},
    };
    for (const Case &test : cases)
        EXPECT_EQ(dictation_folder::refusal(statusOf(test.mode, test.owner), me), test.expected) << test.name;
}

// Made 0700 whatever the umask; taken again as it is; a folder that is not private is refused
// and left as it is.
TEST(DictationFolder, PrepareOnDisk)
{
    vesk::testing::TemporaryFolder root;
    // The umask belongs to the whole process, so the old value is kept and put back once the fresh
    // folder has been checked.
    const mode_t previous = ::umask(022);
    const auto fresh = root.path() / "fresh";
    EXPECT_EQ(preparation(fresh), "");
    EXPECT_EQ(modeOf(fresh), 0700u);
    // The second call meets EEXIST from mkdir and must accept the folder after checking it.
    EXPECT_EQ(preparation(fresh), "");
    EXPECT_TRUE(dictation_folder::isPrivate(fresh));
    ::umask(previous);

    // The mode is set by chmod because the umask would cut bits from the one given at creation.
    const auto open = root.path() / "open";
    std::filesystem::create_directory(open);
    ::chmod(open.c_str(), 0777);
    EXPECT_EQ(preparation(open), "Failed to create file: dictation folder " + open.string()
                                      + " is open to other users (mode 0777)");
    EXPECT_EQ(modeOf(open), 0777u);
    EXPECT_FALSE(dictation_folder::isPrivate(open));

    // The link points to the folder accepted above, so being a link is the only ground for
    // refusing it.
    const auto link = root.path() / "link";
    std::filesystem::create_directory_symlink(fresh, link);
    EXPECT_EQ(preparation(link), "Failed to create file: dictation folder " + link.string() + " is not a folder");

    const auto file = root.path() / "file";
    std::ofstream(file) << "x";
    EXPECT_EQ(preparation(file), "Failed to create file: dictation folder " + file.string() + " is not a folder");

    // mkdir makes one level only, so a missing parent is an error and the parent is not made
    // either.
    EXPECT_EQ(preparation(root.path() / "missing" / "deeper"),
              "Failed to create file: dictation folder " + (root.path() / "missing" / "deeper").string()
                  + " → No such file or directory");
    EXPECT_FALSE(dictation_folder::isPrivate(root.path() / "missing"));
}

// A folder another user made first (only root can make one here).
TEST(DictationFolder, AnotherUsersFolderIsRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give a folder to another user; the refusal table covers it";
    vesk::testing::TemporaryFolder root;
    const auto theirs = root.path() / "theirs";
    std::filesystem::create_directory(theirs);
    ::chmod(theirs.c_str(), 0700);
    // Must succeed before going on: without the change of owner the folder would be root's own
    // with mode 0700, and prepare() would rightly accept it.
    ASSERT_EQ(::chown(theirs.c_str(), 4242, 4242), 0);
    EXPECT_EQ(preparation(theirs),
              "Failed to create file: dictation folder " + theirs.string() + " belongs to another user");
    EXPECT_FALSE(dictation_folder::isPrivate(theirs));
}
