/*
 * Pins down the file names and the free-space limit with exact expected results. The collision
 * test works with real files in a temporary folder.
 */
#include <fstream>

#include <gtest/gtest.h>

#include "Recording/MeetingFile.h"
#include "testing/TemporaryFolder.h"

using namespace vesk;

TEST(MeetingFile, NameFromTheLocalStartTime)
{
    struct Case {
        QDateTime start;
        const char *name;
    };
    // These are local times, so the expected names hold in any time zone. The 999 ms are cut off,
    // not rounded into the next day.
    const Case cases[] = {
        {QDateTime(QDate(2025, 3, 3), QTime(9, 5, 7)), "Meeting-2025-03-03-090507.m4a"},
        {QDateTime(QDate(2024, 12, 31), QTime(23, 59, 59, 999)), "Meeting-2024-12-31-235959.m4a"},
        {QDateTime(QDate(2026, 1, 1), QTime(0, 0)), "Meeting-2026-01-01-000000.m4a"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(meetingFileName(c.start).toStdString(), c.name);
}

TEST(MeetingFile, StartsWithinOneSecondNeverShareAFile)
{
    vesk::testing::TemporaryFolder folder;
    const QDateTime start(QDate(2025, 3, 3), QTime(9, 5, 7));
    const char *expected[] = {"Meeting-2025-03-03-090507.m4a", "Meeting-2025-03-03-090507-2.m4a",
                              "Meeting-2025-03-03-090507-3.m4a"};
    for (const char *name : expected) {
        const auto file = newMeetingFile(folder.path(), start);
        EXPECT_EQ(file, folder.path() / name);
        // Takes the name on disk, so the next round has to move on to the following suffix.
        std::ofstream touch(file);
    }
}

TEST(MeetingFile, FreeSpaceRule)
{
    struct Case {
        std::optional<std::uintmax_t> free;
        std::optional<std::string> problem;
    };
    // Covers both sides of the limit, the rounding down (1.5 MB reads as 1 MB), and the two forms
    // of an unknown amount, 0 and no value, which must not block a recording.
    const Case cases[] = {
        {100'000'000, std::nullopt},
        {99'999'999, "Less than 100 MB free on disk (99 MB available)."},
        {1'500'000, "Less than 100 MB free on disk (1 MB available)."},
        {1, "Less than 100 MB free on disk (0 MB available)."},
        {0, std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(freeSpaceProblem(c.free), c.problem) << (c.free ? std::to_string(*c.free) : "unknown");
}
