/*
 * Exercises the database layer itself: when and in what order observations deliver, how locks of
 * other programs are waited for, and what closing and failing do. Many observation tests go
 * through observeMetaCount(), which by default counts the rows of meta, and addMeta(), which
 * commits one row; the sequence of counts then shows which commits were delivered. QueuedExecutor
 * holds deliveries back until run(), while inPlace makes them inside the observing or writing
 * call. Lock and checkpoint tests use raw SQLite connections to play another program.
 */
#include "Database/Database.h"

#include <atomic>
#include <fstream>
#include <thread>

#include <sqlite3.h>

#include <gtest/gtest.h>

#include "Log/Log.h"
#include "testing/LibraryTestFixture.h"

namespace vesk::db {
namespace {

/// Keeps the work it is given until the test runs it, as an event loop would.
class QueuedExecutor {
public:
    // The returned function keeps a pointer to this object, so the object must outlive the
    // observations that post to it. The lock is needed because writers on several threads may post
    // at the same time.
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
                // Taken out under the lock but run after its release, so that the work may itself
                // post to the queue without blocking on the mutex.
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

// Calls the work before returning, so a delivery happens on the thread that observes or commits,
// and its result can be checked straight after the write.
const Executor inPlace = [](std::function<void()> work) { work(); };

// Filled through references held by the observation's callbacks, so it has to be declared before
// the observation and thereby outlive it.
struct Counts {
    std::vector<std::int64_t> values;
    std::vector<std::string> errors;
};

class Observations : public testing::LibraryTest {
protected:
    Observation observeMetaCount(Executor executor, Counts &counts, const char *sql = "SELECT count(*) AS n FROM meta")
    {
        // count(*) yields a row even for an empty table, so -1 stands for the unexpected case of
        // no row at all and cannot be mistaken for a count.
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
    // The three writes were committed before run(), yet 1, 2, 2 arrive and not 2, 2, 2: each
    // result belongs to its own commit, and neither equal nor outdated ones are merged.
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

    // Without a WHERE clause SQLite may empty a table without calling its update hook for the
    // rows, so a notifier that relied on that hook alone would miss this delete.
    database().write([](Connection &c) { c.execute("DELETE FROM meta"); });
    // The statement names only media_item; the transcript row goes through ON DELETE CASCADE, and
    // its observer must still see 1 become 0.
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
        // At the end of this block, work for the first result and for "a" is waiting in the loop;
        // run() later finds it, but it must no longer reach the callback.
        addMeta("a");
    }
    addMeta("b");
    loop.run();
    EXPECT_TRUE(counts.values.empty());
}

TEST_F(Observations, MayEndFromInsideTheirOwnCallback)
{
    // Declared first because the callback refers to it. The delivery of 0 happens inside
    // observe(), before the handle is assigned; cancel() is called only at 1, when it is.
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
            // Each delivery up to 2 commits another row from inside the callback: 0 adds k0, 1
            // adds k1, 2 adds k2, and 3 ends the chain. A lock still held during delivery would
            // block here.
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
            // Recorded before the throw, so the list shows that 1 was delivered; the 2 after it
            // shows that the observation goes on.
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
    // From here on the query names a missing column, so its next run fails; that must give one
    // error, no further count and an ended observation.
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
    // 4 writers with 25 commits each make 100 results, plus the first one: 101. Each commit adds
    // one row, so result i must be exactly i, and a swapped pair would show.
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

/// A connection of another program that holds a lock on the file until it is released.
class ForeignLock {
public:
    // The begin statement opens the transaction and so sets how strong the lock is. EXPECT is used
    // because gtest's fatal ASSERT macros cannot be used in a constructor.
    ForeignLock(const std::filesystem::path &file, const char *begin)
    {
        EXPECT_EQ(sqlite3_open(file.c_str(), &handle_), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(handle_, begin, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(handle_);
        // A pending write: in a rollback journal this keeps readers out as well.
        EXPECT_EQ(sqlite3_exec(handle_, "CREATE TABLE IF NOT EXISTS held (x); INSERT INTO held VALUES (1)", nullptr,
                               nullptr, nullptr),
                  SQLITE_OK);
    }
    // The thread uses handle_, so it is joined before the connection closes; destroying a thread
    // that is still joinable would end the program.
    ~ForeignLock()
    {
        if (releaser_.joinable())
            releaser_.join();
        sqlite3_close(handle_);
    }
    // Commits from a second thread while the test's own thread waits in the access under test.
    // Meant for one call per object: assigning over a joinable thread would terminate the program.
    void releaseAfter(std::chrono::milliseconds delay)
    {
        releaser_ = std::thread([this, delay] {
            std::this_thread::sleep_for(delay);
            sqlite3_exec(handle_, "COMMIT", nullptr, nullptr, nullptr);
        });
    }

private:
    sqlite3 *handle_ = nullptr;
    std::thread releaser_;
};

// Another program's lock, held for a moment, is waited for instead of failing at once.
TEST(Database, ALockHeldForAMomentIsWaitedFor)
{
    struct Case {
        const char *name;
        const char *journal;
        const char *begin;
        std::function<void(const std::filesystem::path &)> access;
    };
    // In DELETE mode an exclusive transaction keeps readers out; in WAL mode readers go on beside
    // a writer, so there only a second write has something to wait for.
    const std::vector<Case> cases = {
        {"read-only opening while a write is committed", "DELETE", "BEGIN EXCLUSIVE",
         [](const std::filesystem::path &file) {
             const auto database = Database::open(file, Database::Mode::readOnly);
             database->read([](Connection &c) { c.prepare("SELECT count(*) FROM meta").run(); });
         }},
        {"write while another program writes", "WAL", "BEGIN IMMEDIATE",
         [](const std::filesystem::path &file) {
             const auto database = Database::open(file, Database::Mode::readWrite);
             database->write([](Connection &c) { c.execute("INSERT INTO meta VALUES ('k', 'v')"); });
         }},
    };
    for (const auto &c : cases) {
        testing::TemporaryFolder folder;
        const auto file = folder.path() / "library.sqlite";
        testing::runSql(file, std::string("PRAGMA journal_mode=") + c.journal + "; CREATE TABLE meta (key, value)");
        ForeignLock lock(file, c.begin);
        // The clock starts just after the 300 ms delay does, so the limit below is 250 ms;
        // reaching it shows that the access met the lock and waited.
        lock.releaseAfter(std::chrono::milliseconds(300));
        const auto start = std::chrono::steady_clock::now();
        EXPECT_NO_THROW(c.access(file)) << c.name;
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250)) << c.name;
    }
}

TEST_F(Observations, ClosingFoldsTheLogIntoTheFileAndEndsEveryAccess)
{
    for (int i = 0; i < 50; ++i)
        addMeta("key " + std::to_string(i));
    const std::filesystem::path log = databaseFile().string() + "-wal";
    ASSERT_GT(std::filesystem::file_size(log), 0u);
    Counts counts;
    auto observation = observeMetaCount(inPlace, counts);

    // An access under way ends first.
    std::atomic<bool> reading = false;
    std::thread reader([&] {
        database().read([&](Connection &c) {
            reading = true;
            // Holds the access open while close() is called. The statement after it must still
            // succeed: an exception leaving this thread's function would end the test program.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            c.execute("SELECT count(*) FROM meta");
        });
    });
    // Waits until the reader is inside read(), so that close() really meets an access under way.
    while (!reading)
        std::this_thread::yield();
    database().close();
    reader.join();
    EXPECT_TRUE(!std::filesystem::exists(log) || std::filesystem::file_size(log) == 0);
    EXPECT_EQ(testing::scalar(*Database::open(databaseFile(), Database::Mode::readOnly),
                              "SELECT count(*) FROM meta"),
              "50");
    try {
        database().read([](Connection &c) { c.execute("SELECT 1"); });
        FAIL() << "a read after closing";
    } catch (const DatabaseError &error) {
        EXPECT_STREQ(error.what(), "the library database is closed");
    }
    EXPECT_THROW(addMeta("late"), DatabaseError);
    database().close(); // a second time does nothing
}

// Another program's read transaction keeps the checkpoint at close from emptying the log:
// SQLite reports that as a busy row, not as an error, and the closing says so in the log.
TEST_F(Observations, ACheckpointThatCannotFinishIsLogged)
{
    for (int i = 0; i < 20; ++i)
        addMeta("key " + std::to_string(i));
    sqlite3 *reader = nullptr;
    ASSERT_EQ(sqlite3_open_v2(databaseFile().c_str(), &reader, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    // BEGIN alone takes no lock in SQLite; the SELECT starts the read transaction that pins the
    // log.
    ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM meta", nullptr, nullptr, nullptr), SQLITE_OK);
    auto sink = std::make_shared<log::MemorySink>();
    log::addSink(sink);

    database().close();
    log::removeSink(sink);
    sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(reader);
    EXPECT_TRUE(sink->contains("checkpoint at close could not finish within 5000 ms: another program is reading the "
                               "library; its log stays for the next opening"));
    // The log outlives both connections, and an opening after that must still count all 20 rows.
    EXPECT_GT(std::filesystem::file_size(databaseFile().string() + "-wal"), 0u);
    EXPECT_EQ(testing::scalar(*Database::open(databaseFile(), Database::Mode::readOnly), "SELECT count(*) FROM meta"),
              "20");

    // Without the reader the same closing logs nothing.
    const auto again = Database::open(databaseFile(), Database::Mode::readWrite);
    auto quiet = std::make_shared<log::MemorySink>();
    log::addSink(quiet);
    again->close();
    log::removeSink(quiet);
    EXPECT_TRUE(quiet->entries().empty());
}

// What users and agents are shown names what failed; the statement goes to the log only.
TEST_F(Observations, AFailedStatementIsShownWithoutItsText)
{
    auto sink = std::make_shared<log::MemorySink>();
    log::addSink(sink);
    // Returns what() for a failing access; the marker text makes an access that does not fail show
    // up as a plain mismatch.
    const auto failure = [&](const std::function<void(Connection &)> &work) {
        try {
            database().read(work);
        } catch (const DatabaseError &error) {
            return std::string(error.what());
        }
        return std::string("<no error>");
    };
    // One fails in prepare(), the other in execute(); both must give SQLite's message without the
    // SQL.
    EXPECT_EQ(failure([](Connection &c) { c.prepare("SELECT id FROM nowhere"); }), "no such table: nowhere");
    EXPECT_EQ(failure([](Connection &c) { c.execute("SELECT absent FROM meta"); }), "no such column: absent");
    EXPECT_TRUE(sink->contains("statement failed: no such table: nowhere: SELECT id FROM nowhere"));
    log::removeSink(sink);

    testing::TemporaryFolder folder;
    std::ofstream(folder.path() / "text.sqlite") << std::string(4096, 'v');
    try {
        Database::open(folder.path() / "text.sqlite", Database::Mode::readOnly);
        FAIL() << "a file that is not a database";
    } catch (const DatabaseError &error) {
        // Opening has no statement to hide, so the path follows SQLite's message as context in
        // parentheses.
        EXPECT_EQ(std::string(error.what()), "file is not a database (" + (folder.path() / "text.sqlite").string() + ")");
    }
}

} // namespace
} // namespace vesk::db
