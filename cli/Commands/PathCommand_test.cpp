/*
 * Runs the path command through CliHome against a fixture library and checks exit status, standard
 * output and standard error together. The tests cover ids that resolve, ids that do not, and
 * stored paths that the command refuses to print.
 */
#include "cli/Commands/PathCommand.h"

#include <gtest/gtest.h>

#include "testing/CliRun.h"
#include "testing/LibraryFixture.h"

namespace vesk::cli {
namespace {

using testing::CliHome;

const std::string recordingId = "3f2b8a10-1111-4c4c-8d8d-000000000001";

TEST(PathCommand, PrintsTheAudioPathWhetherOrNotTheFileExists)
{
    CliHome home;
    vesk::testing::LibraryFixture library(home.database());
    library.add(vesk::testing::LibraryFixture::item(recordingId, MediaKind::recording, 1));
    // The id is joined in its stored lower case, so the upper-case spelling below must give this
    // same text. The test creates no audio file.
    const std::string expected = (home.storageRoot() / "recordings" / (recordingId + ".m4a")).string() + "\n";
    // One item is reached by its full id, by its shortest allowed prefix and by its id in
    // capitals.
    for (const std::string &typed : {recordingId, std::string("3f2b"), std::string("3F2B8A10-1111-4C4C-8D8D-000000000001")}) {
        const auto result = home.run({"path", typed});
        EXPECT_EQ(result.status, 0) << typed;
        EXPECT_EQ(result.out, expected);
        EXPECT_EQ(result.err, "");
    }
}

TEST(PathCommand, FailuresAreAlwaysPlainText)
{
    CliHome home;
    vesk::testing::LibraryFixture library(home.database());
    library.add(vesk::testing::LibraryFixture::item(recordingId, MediaKind::recording, 1));
    library.add(vesk::testing::LibraryFixture::item("3f2b0000-1111-4c4c-8d8d-000000000002", MediaKind::import, 2));

    const auto tooShort = home.run({"path", "abc"});
    EXPECT_EQ(tooShort.status, 1);
    // The hint about the length stands inside the quotes, as part of the id text.
    EXPECT_EQ(tooShort.err, "error: No media item found for id 'abc (prefix must be at least 4 chars)'.\n");
    const auto ambiguous = home.run({"path", "3f2b"});
    EXPECT_EQ(ambiguous.status, 4);
    // rfind with position 0 matches only at the start, so this compares the beginning and leaves
    // the list of ids open.
    EXPECT_EQ(ambiguous.err.rfind("error: Prefix '3f2b' is ambiguous (2 matches): ", 0), 0U);
    EXPECT_EQ(ambiguous.out, "");
}

TEST(PathCommand, APathThatLeavesTheStorageRootIsNoAudioFileOfTheLibrary)
{
    CliHome home;
    vesk::testing::LibraryFixture library(home.database());
    // The three refused forms are an absolute path, a path that goes one folder down and three up
    // and so ends two levels above the root, and an empty path.
    const std::vector<std::pair<std::string, std::string>> items = {
        {"aaaa0000-1111-4c4c-8d8d-000000000001", "/etc/passwd"},
        {"bbbb0000-1111-4c4c-8d8d-000000000002", "recordings/../../../secret"},
        {"cccc0000-1111-4c4c-8d8d-000000000003", ""},
    };
    for (const auto &[id, path] : items) {
        auto item = vesk::testing::LibraryFixture::item(id, MediaKind::recording, 1);
        item.audioRelPath = path;
        library.add(item);
        // Items pile up in the one library, so each id has its own first four characters to keep
        // the prefix unambiguous.
        const auto result = home.run({"path", id.substr(0, 4)});
        EXPECT_EQ(result.status, 1) << path;
        EXPECT_EQ(result.out, "");
        // The message is that of an unknown id, with the prefix as typed; the stored path does not
        // appear in it.
        EXPECT_EQ(result.err, "error: No media item found for id '" + id.substr(0, 4) + "'.\n");
    }
}

} // namespace
} // namespace vesk::cli
