#pragma once

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "Database/DatabaseError.h"
#include "Database/Observation.h"
#include "Database/Statement.h"

struct sqlite3;

namespace vesk::db {

/// The handle of one access in progress: what a read or write function receives. Operations
/// that run inside a caller's write transaction take it as their first argument.
class Connection {
public:
    explicit Connection(sqlite3 *handle) : handle_(handle) {}

    Statement prepare(std::string_view sql) { return Statement(handle_, sql); }
    /// Runs SQL text that may hold several statements, without arguments.
    void execute(const std::string &sql);
    sqlite3 *handle() const { return handle_; }

private:
    sqlite3 *handle_;
};

/// The serialized connection queue: one SQLite connection, used by one access at a time.
/// A lock held by another connection to the file (another program's) is waited for up to
/// busyTimeout, when opening too; after that the access fails with SQLITE_BUSY.
/// Every access is synchronous and blocks the caller while another runs. A write is one
/// transaction; after each committed write, the observations whose query reads a changed
/// table run their query again and deliver the result through their executor, in commit
/// order. A rolled-back write notifies nobody. A delivery that throws (a consumer run in
/// place) is logged; it fails neither the write nor the other deliveries.
class Database {
public:
    enum class Mode {
        readWrite, ///< creates the file when it does not exist
        readOnly,  ///< never creates, never writes; fails when the file is not a database
    };

    static constexpr std::chrono::milliseconds busyTimeout{5000};

    /// Opens the file. `prepare` runs on the connection before any other use. A failure to open
    /// or read the file names the file.
    static std::shared_ptr<Database> open(const std::filesystem::path &file, Mode mode,
                                          const std::function<void(Connection &)> &prepare = {});
    ~Database();
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    /// Waits up to busyTimeout for the access under way, folds the write-ahead log into the
    /// database file and empties it, and closes the connection, as the application does before
    /// it ends. Every access after this fails with DatabaseError::closed(). An access that does
    /// not end in time leaves the connection as it is, and a failed checkpoint leaves the log
    /// for the next opening to read; both are logged.
    void close();

    /// One read access, on a consistent snapshot.
    template<typename F>
    auto read(F &&function) -> std::invoke_result_t<F, Connection &>
    {
        std::unique_lock lock(mutex_);
        Transaction transaction(*this, "BEGIN DEFERRED");
        if constexpr (std::is_void_v<std::invoke_result_t<F, Connection &>>) {
            function(connection_);
            transaction.commit();
        } else {
            auto result = function(connection_);
            transaction.commit();
            return result;
        }
    }

    /// One write transaction: everything `function` does takes effect together, or, when it
    /// throws, not at all (the exception is passed on).
    template<typename F>
    auto write(F &&function) -> std::invoke_result_t<F, Connection &>
    {
        std::unique_lock lock(mutex_);
        changedTables_.clear();
        Transaction transaction(*this, "BEGIN IMMEDIATE");
        if constexpr (std::is_void_v<std::invoke_result_t<F, Connection &>>) {
            function(connection_);
            transaction.commit();
            afterCommit(lock);
        } else {
            auto result = function(connection_);
            transaction.commit();
            afterCommit(lock);
            return result;
        }
    }

    /// Observes the rows of `sql`: the first result is delivered at once, then a new one after
    /// every committed write to a table the query reads (whether or not the result changed).
    /// A failing query delivers its error to `onError` and ends the observation.
    template<typename RowType>
    Observation observe(std::string sql, std::function<void(Statement &)> bind,
                        std::function<RowType(const Row &)> decode, Executor executor,
                        std::function<void(std::vector<RowType>)> onChange,
                        std::function<void(const DatabaseError &)> onError)
    {
        auto fetch = [decode = std::move(decode), onChange = std::move(onChange)](
                         Statement &statement) -> std::function<void()> {
            std::vector<RowType> rows;
            while (statement.step())
                rows.push_back(decode(statement.row()));
            return [rows = std::move(rows), onChange]() mutable { onChange(std::move(rows)); };
        };
        return addObserver(std::move(sql), std::move(bind), std::move(fetch), std::move(executor),
                           std::move(onError));
    }

private:
    using Fetch = std::function<std::function<void()>(Statement &)>;

    struct Observer {
        std::shared_ptr<ObservationState> state;
        std::set<std::string> tables;
        std::unique_ptr<Statement> statement;
        std::function<void(Statement &)> bind;
        Fetch fetch;
        Executor executor;
        std::function<void(const DatabaseError &)> onError;
    };

    /// Begins a transaction and rolls it back unless committed.
    class Transaction {
    public:
        Transaction(Database &database, const char *begin);
        ~Transaction();
        void commit();

    private:
        Database &database_;
        bool open_ = true;
    };

    explicit Database(sqlite3 *handle);

    Observation addObserver(std::string sql, std::function<void(Statement &)> bind, Fetch fetch,
                            Executor executor, std::function<void(const DatabaseError &)> onError);
    /// Runs the observer's query; false when it failed and the observer has ended.
    bool refresh(Observer &observer);
    void afterCommit(std::unique_lock<std::timed_mutex> &lock);
    void deliverPending();

    static int authorize(void *self, int action, const char *first, const char *second, const char *database,
                         const char *trigger);
    static void tableChanged(void *self, int operation, const char *database, const char *table,
                             long long rowId);

    sqlite3 *handle_;
    Connection connection_;
    std::timed_mutex mutex_;

    // Guarded by mutex_.
    std::set<std::string> changedTables_;
    std::set<std::string> *readTables_ = nullptr; // set while an observed query is prepared
    std::string droppedTable_;                     // the table of the DROP TABLE being prepared
    std::vector<Observer> observers_;

    std::mutex deliveryMutex_;
    // Guarded by deliveryMutex_.
    std::deque<std::pair<Executor, std::function<void()>>> pendingDeliveries_;
    bool delivering_ = false;
};

} // namespace vesk::db
