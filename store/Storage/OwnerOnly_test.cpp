#include "Storage/OwnerOnly.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <unistd.h>

#include "testing/FileModes.h"
#include "testing/TemporaryFolder.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using testing::modeOf;

std::string contentsOf(const fs::path &file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const fs::path &file, const std::string &text, fs::perms mode)
{
    std::ofstream(file, std::ios::binary) << text;
    fs::permissions(file, mode);
}

} // namespace

// Whatever the umask clears, what the helpers make is the owner's alone, and folders that
// were there keep their mode.
TEST(OwnerOnly, FoldersAre0700AndFiles0600WhateverTheUmask)
{
    for (const mode_t umask : {mode_t(022), mode_t(0), mode_t(077), mode_t(0277)}) {
        SCOPED_TRACE(umask);
        testing::TemporaryFolder temporary;
        const fs::path existing = temporary.path() / "existing";
        fs::create_directory(existing);
        fs::permissions(existing, fs::perms(0755));
        const fs::path source = temporary.path() / "source.wav";
        writeFile(source, "audio", fs::perms(0644));
        const fs::path prepared = existing / "prepared.m4a";
        writeFile(prepared, "old", fs::perms(0644));

        testing::ScopedUmask mask(umask);
        const fs::path folder = existing / "a" / "b" / "c";
        EXPECT_TRUE(createOwnerOnlyFolders(folder));
        EXPECT_FALSE(createOwnerOnlyFolders(folder));
        const int fd = createOwnerOnlyFile(folder / "new.wav");
        ASSERT_GE(fd, 0);
        ::close(fd);
        std::error_code error;
        prepareOwnerOnlyFile(folder / "fresh.m4a", error);
        EXPECT_FALSE(error) << error.message();
        prepareOwnerOnlyFile(prepared, error);
        EXPECT_FALSE(error) << error.message();
        copyToOwnerOnlyFile(source, folder / "copy.wav", error);
        EXPECT_FALSE(error) << error.message();

        EXPECT_EQ(modeOf(existing), 0755);
        for (const fs::path &made : {existing / "a", existing / "a" / "b", folder})
            EXPECT_EQ(modeOf(made), 0700) << made;
        for (const char *name : {"new.wav", "fresh.m4a", "copy.wav"})
            EXPECT_EQ(modeOf(folder / name), 0600) << name;
        EXPECT_EQ(modeOf(prepared), 0600);
        EXPECT_EQ(contentsOf(folder / "copy.wav"), "audio");
        EXPECT_EQ(modeOf(source), 0644);
    }
}

// A name that is taken, a link in the way or a source that cannot be read is an error that
// changes nothing: no link is followed, no file is overwritten, no partial copy stays.
TEST(OwnerOnly, RefusesTakenNamesAndLinks)
{
    testing::TemporaryFolder temporary;
    const fs::path outside = temporary.path() / "outside.txt";
    writeFile(outside, "theirs", fs::perms(0644));
    const fs::path link = temporary.path() / "link";
    fs::create_symlink(outside, link);
    const fs::path taken = temporary.path() / "taken.wav";
    writeFile(taken, "mine", fs::perms(0644));
    const fs::path source = temporary.path() / "source.wav";
    writeFile(source, "audio", fs::perms(0644));

    for (const fs::path &name : {link, taken}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(createOwnerOnlyFile(name), -1);
        EXPECT_EQ(errno, EEXIST);
        std::error_code error;
        copyToOwnerOnlyFile(source, name, error);
        EXPECT_EQ(error, std::errc::file_exists);
    }
    std::error_code error;
    prepareOwnerOnlyFile(link, error);
    EXPECT_TRUE(error);
    EXPECT_EQ(contentsOf(outside), "theirs");
    EXPECT_EQ(modeOf(outside), 0644);
    EXPECT_EQ(contentsOf(taken), "mine");
    EXPECT_EQ(modeOf(taken), 0644);

    copyToOwnerOnlyFile(temporary.path() / "missing.wav", temporary.path() / "copy.wav", error);
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);
    copyToOwnerOnlyFile(temporary.path(), temporary.path() / "copy.wav", error);
    EXPECT_EQ(error, std::errc::not_supported);
    EXPECT_FALSE(fs::exists(temporary.path() / "copy.wav"));

    createOwnerOnlyFolders(taken / "folder", error);
    EXPECT_EQ(error, std::errc::not_a_directory);
    EXPECT_THROW(createOwnerOnlyFolders(taken), fs::filesystem_error);
}

// Tightening clears the group and other bits of everything inside, links aside: neither a
// link's target outside nor a folder reached through a link changes.
TEST(OwnerOnly, TighteningFollowsNoLink)
{
    testing::TemporaryFolder temporary;
    const fs::path outsideFile = temporary.path() / "outside.txt";
    writeFile(outsideFile, "theirs", fs::perms(0644));
    const fs::path outsideFolder = temporary.path() / "outside";
    fs::create_directory(outsideFolder);
    fs::permissions(outsideFolder, fs::perms(0755));
    writeFile(outsideFolder / "inner.txt", "theirs", fs::perms(0644));

    const fs::path tree = temporary.path() / "tree";
    fs::create_directories(tree / "sub" / "deeper");
    struct Entry {
        fs::path path;
        int before;
        int after;
    };
    const Entry entries[] = {
        {tree, 0755, 0700},
        {tree / "sub", 0775, 0700},
        {tree / "sub" / "deeper", 0700, 0700},
        {tree / "a.m4a", 0644, 0600},
        {tree / "sub" / "b.wav", 0666, 0600},
        {tree / "sub" / "deeper" / "c.md", 0600, 0600},
        {tree / "sub" / "run.sh", 0755, 0700},
    };
    for (const Entry &entry : entries) {
        if (!fs::is_directory(entry.path))
            std::ofstream(entry.path) << "x";
    }
    for (const Entry &entry : entries)
        fs::permissions(entry.path, fs::perms(entry.before));
    fs::create_symlink(outsideFile, tree / "file-link");
    fs::create_symlink(outsideFolder, tree / "sub" / "folder-link");

    const ModeTightening result = tightenToOwnerOnly(tree);
    EXPECT_EQ(result.changed, 5u);
    EXPECT_TRUE(result.failed.empty());
    for (const Entry &entry : entries)
        EXPECT_EQ(modeOf(entry.path), entry.after) << entry.path;
    EXPECT_EQ(modeOf(outsideFile), 0644);
    EXPECT_EQ(modeOf(outsideFolder), 0755);
    EXPECT_EQ(modeOf(outsideFolder / "inner.txt"), 0644);
    EXPECT_EQ(modeOf(temporary.path() / "tree" / "file-link"), 0777);

    // A link given as the starting point is not followed either; a missing one is no failure.
    const ModeTightening throughLink = tightenToOwnerOnly(tree / "sub" / "folder-link");
    EXPECT_EQ(throughLink.changed, 0u);
    EXPECT_EQ(modeOf(outsideFolder), 0755);
    EXPECT_TRUE(tightenToOwnerOnly(tree / "missing").failed.empty());
    EXPECT_EQ(tightenToOwnerOnly(tree).changed, 0u);
}

// A file with a second name, here outside the tree, shares its mode with it: it is left as it
// is and named in the result. A folder's other names are only its own entries.
TEST(OwnerOnly, TighteningLeavesAFileWithOtherNames)
{
    testing::TemporaryFolder temporary;
    const fs::path song = temporary.path() / "Music" / "song.m4a";
    fs::create_directories(song.parent_path());
    writeFile(song, "theirs", fs::perms(0644));
    const fs::path tree = temporary.path() / "imports";
    fs::create_directories(tree / "HL");
    fs::permissions(tree / "HL", fs::perms(0755));
    fs::create_hard_link(song, tree / "HL" / "original.m4a");
    writeFile(tree / "HL" / "own.m4a", "mine", fs::perms(0644));

    const ModeTightening result = tightenToOwnerOnly(tree);
    EXPECT_EQ(modeOf(song), 0644);
    EXPECT_EQ(modeOf(tree / "HL"), 0700);
    EXPECT_EQ(modeOf(tree / "HL" / "own.m4a"), 0600);
    EXPECT_EQ(result.linked, std::vector<fs::path>{tree / "HL" / "original.m4a"});
    EXPECT_TRUE(result.failed.empty());

    // Given by itself, alone or with its contents, it is left all the same.
    EXPECT_EQ(tightenToOwnerOnly(temporary.path(), UnfinishedEntry{tree / "HL" / "original.m4a", false}).linked.size(), 1u);
    EXPECT_EQ(modeOf(song), 0644);
}

// A retry of an entry alone changes that entry and nothing inside it.
TEST(OwnerOnly, AnEntryAloneIsTightenedWithoutItsContents)
{
    testing::TemporaryFolder temporary;
    const fs::path tree = temporary.path() / "tree";
    fs::create_directories(tree);
    writeFile(tree / "shared.m4a", "x", fs::perms(0640));
    fs::permissions(tree, fs::perms(0750));

    const ModeTightening alone = tightenToOwnerOnly(temporary.path(), UnfinishedEntry{tree, false});
    EXPECT_EQ(alone.changed, 1u);
    EXPECT_EQ(modeOf(tree), 0700);
    EXPECT_EQ(modeOf(tree / "shared.m4a"), 0640);
    fs::permissions(tree, fs::perms(0750));
    EXPECT_EQ(tightenToOwnerOnly(temporary.path(), UnfinishedEntry{tree, true}).changed, 2u);
    EXPECT_EQ(modeOf(tree / "shared.m4a"), 0600);
}

// A retried entry is reached from the root without following a link: a folder on its way that
// has become a link since leaves it unfinished, and what the link points at as it was.
TEST(OwnerOnly, ARetriedEntryBehindAFolderNowALinkIsLeft)
{
    testing::ScopedUmask umask(022);
    testing::TemporaryFolder temporary;
    const fs::path root = temporary.path() / "root";
    const fs::path outside = temporary.path() / "outside";
    fs::create_directories(root);
    fs::create_directories(outside / "sub");
    writeFile(outside / "sub" / "song.m4a", "x", fs::perms(0644));
    fs::create_directory_symlink(outside, root / "recordings");

    const UnfinishedEntry entry{root / "recordings" / "sub" / "song.m4a", false};
    const ModeTightening result = tightenToOwnerOnly(root, entry);
    EXPECT_EQ(result.changed, 0u);
    EXPECT_EQ(result.failed, std::vector<UnfinishedEntry>{entry});
    EXPECT_EQ(modeOf(outside / "sub" / "song.m4a"), 0644);
    EXPECT_EQ(tightenToOwnerOnly(root, UnfinishedEntry{temporary.path() / "outside", true}).failed.size(), 1u);
    EXPECT_EQ(modeOf(outside), 0755);
}

} // namespace vesk
