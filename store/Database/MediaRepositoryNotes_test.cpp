/*
 * Exercises the storage of analysis notes, pending jobs and key-value metadata against a test
 * database. The tests save through the repository and read back either through its loaders or with
 * plain SQL, which shows what the tables really hold, such as NULL as opposed to an empty string.
 * Notes and jobs belong to a media item, so an item is inserted first, except where its absence is
 * the point. Rows that the repository would not write itself are put in with runSql on the
 * database file.
 */
#include "Database/MediaRepository.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "testing/LibraryTestFixture.h"

namespace vesk {
namespace {

using testing::itemRecord;
using testing::runSql;
using testing::scalar;

class MediaRepositoryNotesTest : public testing::LibraryTest {
protected:
    // The type, the two topics and the two action items are fixed, and later checks compare
    // against these literal values, so changing them here means changing the expected JSON and
    // lists as well.
    static MeetingAnalysis notes(std::optional<std::string> title, std::string summary = "Summary")
    {
        return MeetingAnalysis{"meeting", std::move(title), std::move(summary),
                               {{"Budget", "Next year's numbers"}, {"Hiring", "Two roles"}},
                               {"Send the slides", "Book a room"}};
    }
};

// Saving notes can also write the item's own title: a NULL or empty title takes the trimmed notes
// title, while a title already there stays. A notes title of nothing but whitespace counts as none
// and leaves NULL.
TEST_F(MediaRepositoryNotesTest, TheNotesTitleFillsOnlyAnEmptyItemTitle)
{
    struct Case {
        std::optional<std::string> itemTitle;
        std::optional<std::string> notesTitle;
        std::string expected; // "<null>" for NULL
    };
    const Case cases[] = {
        {std::nullopt, "Weekly sync", "Weekly sync"},
        {"", "Weekly sync", "Weekly sync"},
        {"Mine", "Weekly sync", "Mine"},
        {std::nullopt, " \t Weekly sync\n ", "Weekly sync"},
        {std::nullopt, "   \n", "<null>"},
        {std::nullopt, std::nullopt, "<null>"},
    };
    for (const auto &c : cases) {
        // Each case gets its own item, and the id in the path keeps the audio paths distinct,
        // since the table refuses a second item with the same path.
        const Uuid id = Uuid::random();
        auto record = itemRecord(id, MediaKind::recording, 1000, "recordings/" + id.uppercase() + ".m4a");
        record.title = c.itemTitle;
        repository->insertMediaItem(record);
        repository->saveAnalysis(notes(c.notesTitle), std::nullopt, std::nullopt, std::nullopt, id);
        // The ifnull marker keeps NULL apart from an empty string. The id is written in lower case
        // because that is the form in which item keys are stored.
        EXPECT_EQ(scalar(database(), "SELECT ifnull(title, '<null>') FROM media_item WHERE id = '" + id.lowercase() + "'"),
                  c.expected)
            << "item title " << c.itemTitle.value_or("<none>") << ", notes title " << c.notesTitle.value_or("<none>");
    }
}

TEST_F(MediaRepositoryNotesTest, SavingAgainReplacesTheNotesAndKeepsAnEarlierNotePath)
{
    const Uuid id = addItem();
    repository->saveAnalysis(notes("First", "one"), "# One", "notes/a.md", "be brief", id);
    // The second save passes no markdown, path or instructions. Markdown and instructions are
    // thereby cleared, but the note path "notes/a.md" survives, so a missing path means "leave it"
    // and not "remove it".
    repository->saveAnalysis(notes(std::nullopt, "two"), std::nullopt, std::nullopt, std::nullopt, id);

    EXPECT_EQ(scalar(database(), "SELECT count(*) FROM analysis"), "1");
    EXPECT_EQ(repository->mediaItem(id)->noteRelPath, "notes/a.md");
    EXPECT_EQ(repository->loadAnalysisMarkdown(id), std::nullopt);
    EXPECT_EQ(repository->loadAnalysisInstructions(id), std::nullopt);
    const auto loaded = repository->loadAnalysis(id);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->summary, "two");
    EXPECT_EQ(loaded->type, "meeting");
    EXPECT_EQ(loaded->title, std::nullopt);
    ASSERT_EQ(loaded->topics.size(), 2u);
    EXPECT_EQ(loaded->topics[1].description, "Two roles");
    EXPECT_EQ(loaded->actionItems, (std::vector<std::string>{"Send the slides", "Book a room"}));
    // Pins the exact stored text, including the key order of title before description, so a change
    // of the JSON writer shows up here even if the loader could still read the result.
    EXPECT_EQ(scalar(database(), "SELECT topics_json FROM analysis"),
              R"([{"title":"Budget","description":"Next year's numbers"},{"title":"Hiring","description":"Two roles"}])");

    // Markdown can be changed alone on an existing analysis, without another full save.
    repository->updateAnalysisMarkdown("# Two", id);
    EXPECT_EQ(repository->loadAnalysisMarkdown(id), "# Two");
    EXPECT_TRUE(repository->hasAnalysis(id));
}

TEST_F(MediaRepositoryNotesTest, StoredListsThatDoNotDecodeReadAsEmpty)
{
    const Uuid id = addItem();
    repository->saveAnalysis(notes(std::nullopt), std::nullopt, std::nullopt, std::nullopt, id);
    // The two values fail in different ways: '{broken' is not JSON at all, while '[1, 2]' is valid
    // JSON whose elements are not strings. In both cases the notes must still load, with that list
    // empty.
    runSql(databaseFile(), "UPDATE analysis SET topics_json = '{broken', action_items_json = '[1, 2]'");

    const auto loaded = repository->loadAnalysis(id);
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(loaded->topics.empty());
    EXPECT_TRUE(loaded->actionItems.empty());
}

TEST_F(MediaRepositoryNotesTest, NotesAndJobsOfAMissingItemFailAndChangeNothing)
{
    const Uuid missing = Uuid::random();
    // Inserting for an item that does not exist raises an error, and the checks below make sure
    // that no partial row stays behind.
    EXPECT_THROW(repository->saveAnalysis(notes("T"), "md", "notes/x.md", std::nullopt, missing), db::DatabaseError);
    EXPECT_THROW(repository->savePendingJob(missing, "job", now(), "auto"), db::DatabaseError);
    EXPECT_FALSE(repository->hasAnalysis(missing));
    EXPECT_FALSE(repository->loadAnalysis(missing).has_value());
    EXPECT_TRUE(repository->loadPendingJobs().empty());
    // Updating or deleting by an unknown id simply matches no row, so unlike the saves above these
    // two calls must not throw.
    repository->updateAnalysisMarkdown("md", missing);
    repository->deletePendingJob(missing);
}

TEST_F(MediaRepositoryNotesTest, APendingJobIsReplacedAndDeleted)
{
    const Uuid id = addItem();
    repository->savePendingJob(id, "job-1", fromSecondsSince1970(100.5), "de");
    // An item has at most one pending job, so the second save overwrites job id, start time and
    // language together. Times such as 200.25 have an exact binary form, which lets the record be
    // compared with ==.
    repository->savePendingJob(id, "job-2", fromSecondsSince1970(200.25), "en");

    EXPECT_EQ(repository->loadPendingJob(id), (PendingJobRecord{id.lowercase(), "job-2", 200.25, "en"}));
    EXPECT_EQ(repository->loadPendingJobs().size(), 1u);
    repository->deletePendingJob(id);
    EXPECT_EQ(repository->loadPendingJob(id), std::nullopt);
}

// Four jobs are stored and two survive: the one whose item already has a transcript and the one
// whose item does not exist are dropped from the table, not just left out of the result.
TEST_F(MediaRepositoryNotesTest, ResumingDropsLapsedJobsAndOffersTheWaitingOnes)
{
    const Uuid transcribed = addItem();
    repository->saveTranscript(Transcript{"base", "en", 1000, now(), {{0, 1000, "done"}}}, transcribed);
    repository->savePendingJob(transcribed, "job-done", now(), "auto");

    const Uuid waiting = Uuid::random();
    auto record = itemRecord(waiting, MediaKind::import, 1000, "imports/A/talk.mp3");
    record.multichannel = true;
    repository->insertMediaItem(record);
    repository->savePendingJob(waiting, "job-wait", now(), "fr");

    const Uuid emptyName = Uuid::random();
    record = itemRecord(emptyName, MediaKind::import, 1000, "imports/B/b.wav");
    // A filename that is present but empty must come back as "", not be replaced by "b.wav" from
    // the path.
    record.originalFilename = "";
    repository->insertMediaItem(record);
    repository->savePendingJob(emptyName, "job-empty", now(), "auto");

    // Only a database written with foreign keys switched off can hold this row.
    runSql(databaseFile(), "INSERT INTO pending_job VALUES ('00000000-0000-4000-8000-000000000000', 'job-gone', 1, 'auto')");

    const std::vector<ResumableJob> expected{{waiting, "imports/A/talk.mp3", "talk.mp3", true, "fr"},
                                             {emptyName, "imports/B/b.wav", "", false, "auto"}};
    auto jobs = repository->resumablePendingJobs();
    // Sorting by path keeps the comparison independent of the order in which the jobs are
    // returned.
    std::sort(jobs.begin(), jobs.end(), [](auto &a, auto &b) { return a.audioRelPath < b.audioRelPath; });
    EXPECT_EQ(jobs, expected);
    EXPECT_EQ(scalar(database(), "SELECT count(*) FROM pending_job"), "2");

    // Listing does not use up the waiting jobs: a second call offers the same two again.
    jobs = repository->resumablePendingJobs();
    std::sort(jobs.begin(), jobs.end(), [](auto &a, auto &b) { return a.audioRelPath < b.audioRelPath; });
    EXPECT_EQ(jobs, expected);
}

// An unknown key reads as nullopt, and a second write to a key overwrites its value, leaving a
// single row.
TEST_F(MediaRepositoryNotesTest, MetaValuesAreReplacedByKey)
{
    EXPECT_EQ(repository->meta("data_migration_v1"), std::nullopt);
    repository->setMeta("data_migration_v1", "started");
    repository->setMeta("data_migration_v1", "completed");
    EXPECT_EQ(repository->meta("data_migration_v1"), "completed");
    EXPECT_EQ(scalar(database(), "SELECT count(*) FROM meta"), "1");
}

} // namespace
} // namespace vesk
