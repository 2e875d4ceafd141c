#include "Storage/StorageManager.h"

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "testing/FileModes.h"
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

// Under the usual umask a root the application makes, the data folder above it that was
// missing too, and the four folders are the owner's alone; a root that was there (a folder the
// user made or chose) keeps its mode, and only what is made inside it is owner-only.
TEST(StorageManager, MakesItsFoldersOwnerOnlyAndLeavesAnExistingRootAsItIs)
{
    struct Case {
        const char *name;
        int existingRoot;  // mode of a root made beforehand, 0: none
        int rootAfter;
    };
    for (const Case &test : {Case{"new", 0, 0700}, Case{"existing", 0755, 0755}, Case{"open", 0777, 0777}}) {
        SCOPED_TRACE(test.name);
        testing::TemporaryFolder temporary;
        const fs::path root = temporary.path() / "data" / "Vesk";
        if (test.existingRoot != 0) {
            fs::create_directories(root);
            fs::permissions(root, fs::perms(test.existingRoot));
        }
        testing::ScopedUmask usual;
        const StorageManager storage(root);
        EXPECT_EQ(testing::modeOf(root), test.rootAfter);
        if (test.existingRoot == 0)
            EXPECT_EQ(testing::modeOf(root.parent_path()), 0700);
        for (const char *folder : {"recordings", "imports", "dictations", "notes"})
            EXPECT_EQ(testing::modeOf(root / folder), 0700) << folder;
    }
}

// What an older version left with the umask's modes becomes the owner's alone: the four
// folders with everything in them and the database files. A link inside is not followed, and
// the root, its parents and what else lies in the root keep their modes.
TEST(StorageManager, TightensWhatAnOlderVersionLeftOpen)
{
    testing::TemporaryFolder temporary;
    const fs::path root = temporary.path() / "Vesk";
    const fs::path outside = temporary.path() / "elsewhere.m4a";
    std::ofstream(outside) << "not the library's";
    fs::permissions(outside, fs::perms(0644));
    struct Entry {
        fs::path path;  // relative to the root; a trailing "/" for a folder
        int before;
        int after;
    };
    const Entry entries[] = {
        {"recordings/", 0755, 0700},
        {"recordings/Meeting-2025-03-03-090507.m4a", 0644, 0600},
        {"imports/", 0755, 0700},
        {"imports/4F1C/", 0755, 0700},
        {"imports/4F1C/original.mp3", 0644, 0600},
        {"dictations/", 0755, 0700},
        {"dictations/9A0B/", 0755, 0700},
        {"dictations/9A0B/audio.wav", 0644, 0600},
        {"notes/", 0755, 0700},
        {"notes/Meeting-2025-03-03-090507.md", 0664, 0600},
        {"vesk.sqlite", 0644, 0600},
        {"vesk.sqlite-wal", 0644, 0600},
        {"vesk.sqlite-shm", 0644, 0600},
        {"whisper-models/", 0755, 0755},
        {"whisper-models/ggml-base.bin", 0644, 0644},
        {"notes.txt", 0644, 0644},
    };
    for (const Entry &entry : entries) {
        if (entry.path.filename().empty())
            fs::create_directories(root / entry.path);
        else
            std::ofstream(root / entry.path) << "x";
    }
    for (const Entry &entry : entries)
        fs::permissions(root / entry.path, fs::perms(entry.before));
    fs::create_symlink(outside, root / "recordings" / "linked.m4a");
    fs::create_directories(root / "imports" / "HL");
    fs::permissions(root / "imports" / "HL", fs::perms(0755));
    fs::create_hard_link(outside, root / "imports" / "HL" / "original.m4a");
    fs::permissions(root, fs::perms(0755));
    fs::permissions(temporary.path(), fs::perms(0755));

    const StorageManager storage(root);
    const ModeTightening result = storage.tightenModes();
    EXPECT_EQ(result.linked, std::vector<fs::path>{root / "imports" / "HL" / "original.m4a"});
    EXPECT_EQ(result.changed, 13u + 1u);   // and imports/HL/
    EXPECT_TRUE(result.failed.empty());
    for (const Entry &entry : entries)
        EXPECT_EQ(testing::modeOf(root / entry.path), entry.after) << entry.path;
    EXPECT_EQ(testing::modeOf(outside), 0644);
    EXPECT_EQ(testing::modeOf(root), 0755);
    EXPECT_EQ(testing::modeOf(temporary.path()), 0755);
    EXPECT_EQ(storage.tightenModes().changed, 0u);
}

// A content folder that is a link is not walked and counts as not changed; only what a pass
// could not change is tried again, so that the modes the user set since stay.
TEST(StorageManager, TriesAgainOnlyWhatWasLeft)
{
    testing::TemporaryFolder temporary;
    const fs::path root = temporary.path() / "Vesk";
    const fs::path elsewhere = temporary.path() / "elsewhere";
    fs::create_directories(elsewhere);
    std::ofstream(elsewhere / "note.md") << "x";
    fs::permissions(elsewhere / "note.md", fs::perms(0644));
    fs::create_directories(root);
    fs::create_directory_symlink(elsewhere, root / "notes");
    const StorageManager storage(root);
    std::ofstream(storage.recordingsFolder() / "a.m4a") << "x";
    std::ofstream(storage.recordingsFolder() / "b.m4a") << "x";
    fs::permissions(storage.recordingsFolder() / "a.m4a", fs::perms(0644));
    fs::permissions(storage.recordingsFolder() / "b.m4a", fs::perms(0644));

    const ModeTightening first = storage.tightenModes();
    EXPECT_EQ(first.failed, (std::vector<UnfinishedEntry>{{root / "notes", true}}));
    EXPECT_EQ(testing::modeOf(elsewhere / "note.md"), 0644);

    // Between two starts the user shares a recording and the folder; what was left stays left.
    fs::permissions(storage.recordingsFolder(), fs::perms(0750));
    fs::permissions(storage.recordingsFolder() / "a.m4a", fs::perms(0640));
    fs::permissions(storage.recordingsFolder() / "b.m4a", fs::perms(0640));
    const std::vector<UnfinishedEntry> left = {{storage.recordingsFolder() / "b.m4a", false}, {root / "notes", true}};
    const std::string text = storage.unfinishedText(left);
    EXPECT_EQ(text, "recordings/b.m4a\nnotes/\n");
    EXPECT_EQ(storage.unfinishedFromText(text), left);
    const ModeTightening second = storage.tightenModes(storage.unfinishedFromText(text));
    EXPECT_EQ(second.changed, 1u);
    EXPECT_EQ(second.failed, (std::vector<UnfinishedEntry>{{root / "notes", true}}));
    EXPECT_EQ(testing::modeOf(storage.recordingsFolder() / "b.m4a"), 0600);
    EXPECT_EQ(testing::modeOf(storage.recordingsFolder() / "a.m4a"), 0640);
    EXPECT_EQ(testing::modeOf(storage.recordingsFolder()), 0750);
    EXPECT_EQ(testing::modeOf(elsewhere / "note.md"), 0644);
}

// The list kept between starts names only places the pass covers, whatever the text holds.
TEST(StorageManager, UnfinishedTextKeepsToTheLibrary)
{
    testing::TemporaryFolder temporary;
    const StorageManager storage(temporary.path() / "Vesk");
    const fs::path root = storage.root();
    const std::vector<UnfinishedEntry> odd = {{root / "recordings" / "100%\nsure.m4a", false}, {root / "vesk.sqlite-wal", false}};
    EXPECT_EQ(storage.unfinishedFromText(storage.unfinishedText(odd)), odd);
    EXPECT_EQ(storage.unfinishedText({{temporary.path() / "elsewhere.m4a", false}, {root / "whisper-models", true}}), "");
    EXPECT_TRUE(storage.unfinishedFromText("../elsewhere.m4a\n/etc/passwd\nrecordings/../../x\nwhisper-models/\n\n").empty());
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
