#include "Storage/StorageManager.h"

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "testing/TemporaryFolder.h"

namespace vesk {
namespace fs = std::filesystem;

TEST(StorageManager, CreatesTheRootWithItsFourFoldersButNoDatabase)
{
    testing::TemporaryFolder temporary;
    const StorageManager storage(temporary.path() / "Vesk");

    for (const char *folder : {"recordings", "imports", "dictations", "notes"})
        EXPECT_TRUE(fs::is_directory(temporary.path() / "Vesk" / folder)) << folder;
    EXPECT_FALSE(fs::exists(storage.databaseURL()));
    EXPECT_EQ(storage.databaseURL(), storage.root() / "vesk.sqlite");
    EXPECT_EQ(storage.recordingsFolder(), storage.recordingsFolder());
}

TEST(StorageManager, LeavesAnExistingLibraryAsItIs)
{
    testing::TemporaryFolder temporary;
    const StorageManager first(temporary.path() / "Vesk");
    std::ofstream(first.recordingsFolder() / "a.m4a") << "audio";

    const StorageManager second(temporary.path() / "Vesk");
    EXPECT_TRUE(fs::exists(second.recordingsFolder() / "a.m4a"));
}

TEST(StorageManager, AFileInPlaceOfOneFolderDoesNotStopTheOthers)
{
    testing::TemporaryFolder temporary;
    fs::create_directories(temporary.path() / "Vesk");
    std::ofstream(temporary.path() / "Vesk" / "imports") << "not a folder";

    const StorageManager storage(temporary.path() / "Vesk");
    EXPECT_TRUE(fs::is_regular_file(storage.importsFolder()));
    EXPECT_TRUE(fs::is_directory(storage.recordingsFolder()));
    EXPECT_TRUE(fs::is_directory(storage.dictationsFolder()));
    EXPECT_TRUE(fs::is_directory(storage.notesFolder()));
}

struct RootCase {
    const char *name;
    const char *xdgDataHome; // nullptr: unset
    const char *expected;    // relative to HOME when it starts without '/'
};

class StorageRoot : public ::testing::TestWithParam<RootCase> {};

TEST_P(StorageRoot, FollowsXdgDataHome)
{
    const auto &param = GetParam();
    setenv("HOME", "/home/someone", 1);
    if (param.xdgDataHome)
        setenv("XDG_DATA_HOME", param.xdgDataHome, 1);
    else
        unsetenv("XDG_DATA_HOME");
    const fs::path expected = param.expected[0] == '/' ? fs::path(param.expected)
                                                       : fs::path("/home/someone") / param.expected;
    EXPECT_EQ(StorageManager::defaultRoot(), expected);
    unsetenv("XDG_DATA_HOME");
}

INSTANTIATE_TEST_SUITE_P(Cases, StorageRoot,
                         ::testing::Values(RootCase{"unset", nullptr, ".local/share/Vesk"},
                                           RootCase{"empty", "", ".local/share/Vesk"},
                                           RootCase{"relative", "relative/data", ".local/share/Vesk"},
                                           RootCase{"absolute", "/data/home", "/data/home/Vesk"}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(StaysInsideFolder, RefusesEmptyAbsoluteAndParentPaths)
{
    for (const char *inside : {"recordings/a.m4a", "a.m4a", "imports/X/./media/a.mp3", "a..b/c"})
        EXPECT_TRUE(staysInsideFolder(inside)) << inside;
    for (const char *outside : {"", "/etc/passwd", "..", "../a.m4a", "imports/../../a.m4a", "a/.."})
        EXPECT_FALSE(staysInsideFolder(outside)) << outside;
}

} // namespace vesk
