#include "Database/Database.h"

#include <atomic>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "Log/Log.h"
#include "testing/LibraryTestFixture.h"

namespace vesk::db {
namespace {

/// Keeps the work it is given until the test runs it, as an event loop would.
class QueuedExecutor {
public:
    Executor executor()
    {
        return [this](std::function<void()> work) {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(work));
        };
    }
    std::size_t run()
    {
        std::size_t count = 0;
        for (;;) {
            std::function<void()> work;
            {
                std::lock_guard lock(mutex_);
                if (queue_.empty())
                    return count;
                work = std::move(queue_.front());
                queue_.pop_front();
            }
            work();
            ++count;
        }
    }

private:
    std::mutex mutex_;
    std::deque<std::function<void()>> queue_;
};

const Executor inPlace = [](std::function<void()> work) { work(); };

struct Counts {
    std::vector<std::int64_t> values;
    std::vector<std::string> errors;
};

class Observations : public testing::LibraryTest {
protected:
    Observation observeMetaCount(Executor executor, Counts &counts, const char *sql = "SELECT count(*) AS n FROM meta")
    {
        return database().observe<std::int64_t>(
            sql, {}, [](const Row &row) { return row.get<std::int64_t>("n"); }, std::move(executor),
            [&counts](std::vector<std::int64_t> rows) { counts.values.push_back(rows.empty() ? -1 : rows[0]); },
            [&counts](const DatabaseError &error) { counts.errors.push_back(error.what()); });
    }

    void addMeta(const std::string &key)
    {
        database().write([&](Connection &c) {
            c.prepare("INSERT INTO meta (key, value) VALUES (?, 'x')").bindAll(key).run();
        });
    }
};

TEST_F(Observations, DeliverAtOnceThenAfterEachCommitThroughTheGivenExecutor)
{
    QueuedExecutor loop;
    Counts counts;
    auto observation = observeMetaCount(loop.executor(), counts);
    EXPECT_TRUE(counts.values.empty()) << "nothing runs outside the executor";
    loop.run();
    EXPECT_EQ(counts.values, (std::vector<std::int64_t>{0}));

    addMeta("a");
    addMeta("b");
    database().write([](Connection &c) { c.execute("UPDATE meta SET value = value"); }); // same result again
    loop.run();
    EXPECT_EQ(counts.values, (std::vector<std::int64_t>{0, 1, 2, 2}));
}

TEST_F(Observations, RollbacksAndWritesToOtherTablesAreNotDelivered)
{
    Counts counts;
    auto observation = observeMetaCount(inPlace, counts);
    EXPECT_THROW(database().write([](Connection &c) {
        c.execute("INSERT INTO meta VALUES ('a', 'x')");
        throw std::runtime_error("changed my mind");
    }),
                 std::runtime_error);
    EXPECT_THROW(database().write([](Connection &c) {
        c.execute("INSERT INTO meta VALUES ('b', 'x')");
        c.execute("INSERT INTO meta VALUES ('b', 'x')"); // duplicate key
    }),
                 DatabaseError);
    database().write([](Connection &c) {
        c.execute("INSERT INTO media_item (id, kind, created_at, audio_rel_path) VALUES ('i', 'import', 1, 'p')");
    });
    EXPECT_EQ(counts.values, (std::vector<std::int64_t>{0}));
    EXPECT_EQ(testing::scalar(database(), "SELECT count(*) FROM meta"), "0");
}

TEST_F(Observations, DeletingEveryRowAndCascadingDeletesAreDelivered)
{
    addMeta("a");
    Counts metaCounts, transcriptCounts;
    auto metaObservation = observeMetaCount(inPlace, metaCounts);
    auto transcriptObservation =
        observeMetaCount(inPlace, transcriptCounts, "SELECT count(*) AS n FROM transcript");
    database().write([](Connection &c) {
        c.execute("INSERT INTO media_item (id, kind, created_at, audio_rel_path) VALUES ('i', 'import', 1, 'p');"
                  "INSERT INTO transcript (media_item_id, model, language, created_at) VALUES ('i', 'm', 'en', 1)");
    });

    database().write([](Connection &c) { c.execute("DELETE FROM meta"); });
    database().write([](Connection &c) { c.execute("DELETE FROM media_item WHERE id = 'i'"); });

    EXPECT_EQ(metaCounts.values, (std::vector<std::int64_t>{1, 0}));
    EXPECT_EQ(transcriptCounts.values, (std::vector<std::int64_t>{0, 1, 0}));
}

TEST_F(Observations, EndWhenTheirHandleGoesEvenWithResultsQueued)
{
    QueuedExecutor loop;
    Counts counts;
    {
        auto observation = observeMetaCount(loop.executor(), counts);
        addMeta("a");
    }
    addMeta("b");
    loop.run();
    EXPECT_TRUE(counts.values.empty());
}

TEST_F(Observations, MayEndFromInsideTheirOwnCallback)
{
    Observation observation;
    std::vector<std::int64_t> values;
    observation = database().observe<std::int64_t>(
        "SELECT count(*) AS n FROM meta", {}, [](const Row &row) { return row.get<std::int64_t>("n"); }, inPlace,
        [&](std::vector<std::int64_t> rows) {
            values.push_back(rows[0]);
            if (rows[0] == 1)
                observation.cancel();
        },
        [](const DatabaseError &) {});
    addMeta("a");
    addMeta("b");
    EXPECT_EQ(values, (std::vector<std::int64_t>{0, 1}));
    EXPECT_FALSE(observation.isActive());
}

TEST_F(Observations, ACallbackThatWritesRunsInPlaceWithoutDeadlock)
{
    std::vector<std::int64_t> values;
    auto observation = database().observe<std::int64_t>(
        "SELECT count(*) AS n FROM meta", {}, [](const Row &row) { return row.get<std::int64_t>("n"); }, inPlace,
        [&](std::vector<std::int64_t> rows) {
            values.push_back(rows[0]);
            if (rows[0] < 3)
                addMeta("k" + std::to_string(rows[0]));
        },
        [](const DatabaseError &) {});
    EXPECT_EQ(values, (std::vector<std::int64_t>{0, 1, 2, 3}));
}

TEST_F(Observations, AConsumerThatThrowsInPlaceStopsNeitherTheWriteNorLaterDeliveries)
{
    auto sink = std::make_shared<log::MemorySink>();
    log::addSink(sink);
    std::vector<std::int64_t> failing;
    auto failingObservation = database().observe<std::int64_t>(
        "SELECT count(*) AS n FROM meta", {}, [](const Row &row) { return row.get<std::int64_t>("n"); }, inPlace,
        [&](std::vector<std::int64_t> rows) {
            failing.push_back(rows[0]);
            if (rows[0] == 1)
                throw std::runtime_error("consumer broke");
        },
        [](const DatabaseError &) {});
    Counts counts;
    auto observation = observeMetaCount(inPlace, counts);

    EXPECT_NO_THROW(addMeta("a"));
    addMeta("b");

    EXPECT_EQ(failing, (std::vector<std::int64_t>{0, 1, 2}));
    EXPECT_EQ(counts.values, (std::vector<std::int64_t>{0, 1, 2}));
    EXPECT_TRUE(sink->contains("observation failed: consumer broke"));
    log::removeSink(sink);
}

TEST_F(Observations, AFailingQueryDeliversItsErrorAndEnds)
{
    database().write([](Connection &c) { c.execute("CREATE TABLE scratch (x INTEGER)"); });
    Counts counts;
    auto observation = observeMetaCount(inPlace, counts, "SELECT count(x) AS n FROM scratch");
    database().write([](Connection &c) { c.execute("INSERT INTO scratch VALUES (1)"); });
    database().write([](Connection &c) { c.execute("ALTER TABLE scratch RENAME COLUMN x TO y"); });
    database().write([](Connection &c) { c.execute("INSERT INTO scratch VALUES (2)"); });

    EXPECT_EQ(counts.values, (std::vector<std::int64_t>{0, 1}));
    ASSERT_EQ(counts.errors.size(), 1u);
    EXPECT_FALSE(observation.isActive());
}

TEST_F(Observations, ResultsFromManyWritersArriveInCommitOrder)
{
    QueuedExecutor loop;
    Counts counts;
    auto observation = observeMetaCount(loop.executor(), counts);
    std::vector<std::thread> writers;
    for (int writer = 0; writer < 4; ++writer) {
        writers.emplace_back([this, writer] {
            for (int i = 0; i < 25; ++i)
                addMeta(std::to_string(writer) + "-" + std::to_string(i));
        });
    }
    for (auto &thread : writers)
        thread.join();
    loop.run();

    ASSERT_EQ(counts.values.size(), 101u);
    for (std::size_t i = 0; i < counts.values.size(); ++i)
        EXPECT_EQ(counts.values[i], std::int64_t(i));
}

TEST(Database, ReadOnlyOpeningNeverCreatesAndRefusesWhatIsNotADatabase)
{
    testing::TemporaryFolder folder;
    EXPECT_THROW(Database::open(folder.path() / "missing.sqlite", Database::Mode::readOnly), DatabaseError);
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "missing.sqlite"));

    std::ofstream(folder.path() / "text.sqlite") << "just some text, long enough to look like a page of something";
    EXPECT_THROW(Database::open(folder.path() / "text.sqlite", Database::Mode::readOnly), DatabaseError);
}

} // namespace
} // namespace vesk::db
