#include "Database/Database.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Log/Log.h"

namespace vesk::db {
namespace {

const std::shared_ptr<spdlog::logger> &logger()
{
    static const auto log = log::logger("com.getvesk.database", "Database");
    return log;
}

std::string lowercase(const char *name)
{
    std::string result = name ? name : "";
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return result;
}

bool intersects(const std::set<std::string> &a, const std::set<std::string> &b)
{
    for (const auto &name : a) {
        if (b.contains(name))
            return true;
    }
    return false;
}

} // namespace

void Connection::execute(const std::string &sql)
{
    if (!handle_)
        throw DatabaseError::closed();
    if (sqlite3_exec(handle_, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
        throw DatabaseError::fromStatement(handle_, sql);
}

namespace {

/// Opens `name` with `flags` and reads the schema, so that a file that is not a database fails
/// here: SQLite opens any file without complaint and fails only at the first statement that
/// reads it. `deserialize`, when given, fills the connection before the schema is read.
sqlite3 *connect(const std::string &name, int flags, const std::filesystem::path &file,
                 const std::function<int(sqlite3 *)> &deserialize = {})
{
    sqlite3 *handle = nullptr;
    if (sqlite3_open_v2(name.c_str(), &handle, flags, nullptr) != SQLITE_OK) {
        const auto error = handle ? DatabaseError::fromConnection(handle, file.string())
                                  : DatabaseError(SQLITE_NOMEM, SQLITE_NOMEM, "out of memory");
        sqlite3_close(handle);
        throw error;
    }
    sqlite3_extended_result_codes(handle, 1);
    // The programs that share the library lock it for moments: a write, a checkpoint, the first
    // opening after an application that was killed, which rebuilds the log's index. Wait for
    // such a lock instead of failing at once.
    sqlite3_busy_timeout(handle, int(Database::busyTimeout.count()));
    if ((deserialize && deserialize(handle) != SQLITE_OK)
        || sqlite3_exec(handle, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr) != SQLITE_OK) {
        const auto error = DatabaseError::fromConnection(handle, file.string());
        sqlite3_close(handle);
        throw error;
    }
    return handle;
}

std::filesystem::path besideFile(const std::filesystem::path &file, const char *suffix)
{
    return std::filesystem::path(file.string() + suffix);
}

/// Whether a reader failed only because it may not make the log's files beside a database
/// that has none: then no program can write the database either, since a writer needs the log.
bool failedForTheLog(const std::filesystem::path &file, const DatabaseError &error)
{
    if (error.resultCode() != SQLITE_CANTOPEN && error.resultCode() != SQLITE_READONLY)
        return false;
    std::error_code ignored;
    const auto folder = std::filesystem::absolute(file, ignored).parent_path();
    return !std::filesystem::exists(besideFile(file, "-wal"), ignored)
        && !std::filesystem::exists(besideFile(file, "-shm"), ignored) && ::access(folder.c_str(), W_OK) != 0;
}

bool sameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size
        && a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec
        && a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

/// A connection to a copy in memory of a database file that has no log: the file as it stands.
/// Whoever may write the file elsewhere (its owner, another mount of it) can start a writer
/// later, and a connection to the file itself would then read pages a checkpoint is
/// rewriting; a copy taken while the file held still and no writer had made its log can grow
/// old but is never torn.
sqlite3 *connectToCopy(const std::filesystem::path &file)
{
    const auto failure = [&](int code, const std::string &message) {
        return DatabaseError(code, code, message + " (" + file.string() + ")");
    };
    const int descriptor = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        throw failure(SQLITE_CANTOPEN, std::strerror(errno));
    struct stat before {};
    if (::fstat(descriptor, &before) != 0 || before.st_size <= 0) {
        ::close(descriptor);
        throw failure(SQLITE_NOTADB, "file is not a database");
    }
    const std::int64_t length = before.st_size;
    std::unique_ptr<unsigned char, void (*)(void *)> bytes(
        static_cast<unsigned char *>(sqlite3_malloc64(sqlite3_uint64(length))), sqlite3_free);
    if (!bytes) {
        ::close(descriptor);
        throw failure(SQLITE_NOMEM, "out of memory");
    }
    for (std::int64_t done = 0; done < length;) {
        const ssize_t got = ::pread(descriptor, bytes.get() + done, std::size_t(length - done), done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            const int reason = got < 0 ? errno : 0;
            ::close(descriptor);
            throw failure(SQLITE_IOERR, reason != 0 ? std::strerror(reason) : "the file ended early");
        }
        done += got;
    }
    ::close(descriptor);
    struct stat after {};
    std::error_code ignored;
    if (::stat(file.c_str(), &after) != 0 || !sameFile(before, after)
        || std::filesystem::exists(besideFile(file, "-wal"), ignored)
        || std::filesystem::exists(besideFile(file, "-shm"), ignored))
        throw failure(SQLITE_BUSY, "the library changed while it was read");
    // The header names write-ahead logging, which a database in memory cannot use: the copy
    // is read as the plain database that the checkpointed file is.
    if (length > 19 && bytes.get()[18] == 2 && bytes.get()[19] == 2)
        bytes.get()[18] = bytes.get()[19] = 1;
    return connect(":memory:", SQLITE_OPEN_READWRITE, file, [&](sqlite3 *handle) {
        // SQLite frees the copy from here on, also when this fails.
        return sqlite3_deserialize(handle, "main", bytes.release(), length, length,
                                   SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_READONLY);
    });
}

} // namespace

std::shared_ptr<Database> Database::open(const std::filesystem::path &file, Mode mode,
                                         const std::function<void(Connection &)> &prepare)
{
    // A reader that may not write opens read-only and leaves the file's journal mode alone; it
    // still shares the log's index (the "-shm" file) with the others, as every reader of a
    // database in write-ahead logging must.
    const int flags = mode == Mode::readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    sqlite3 *handle = nullptr;
    try {
        handle = connect(file.string(), flags, file);
    } catch (const DatabaseError &error) {
        // A library closed cleanly (no log left) in a place this reader cannot write: a
        // read-only mount, another user's folder.
        if (mode != Mode::readOnly || !failedForTheLog(file, error))
            throw;
        handle = connectToCopy(file);
    }
    std::shared_ptr<Database> database(new Database(handle));
    if (prepare)
        prepare(database->connection_);
    return database;
}

Database::Database(sqlite3 *handle)
    : handle_(handle)
    , connection_(handle)
{
    sqlite3_set_authorizer(handle_, &Database::authorize, this);
    sqlite3_update_hook(handle_, &Database::tableChanged, this);
    sqlite3_rollback_hook(handle_, [](void *self) { static_cast<Database *>(self)->changedTables_.clear(); }, this);
}

Database::~Database()
{
    observers_.clear(); // finalizes their statements before the connection closes
    sqlite3_close_v2(handle_);
}

void Database::close()
{
    std::unique_lock lock(mutex_, busyTimeout);
    if (!lock.owns_lock()) {
        logger()->warn("close: an access did not end within {} ms; the library stays open", busyTimeout.count());
        return;
    }
    if (!handle_)
        return;
    observers_.clear(); // finalizes their statements, so that the connection really closes
    // Fold the log into the database file and empty it, so that the next program to open the
    // library has no log to read through first.
    // A checkpoint that another program's read keeps from finishing is no error: SQLite says
    // so in the first column of its row ("busy").
    sqlite3_stmt *checkpoint = nullptr;
    int result = sqlite3_prepare_v2(handle_, "PRAGMA wal_checkpoint(TRUNCATE)", -1, &checkpoint, nullptr);
    if (result == SQLITE_OK)
        result = sqlite3_step(checkpoint);
    if (result != SQLITE_ROW)
        logger()->warn("checkpoint at close failed: {}", sqlite3_errmsg(handle_));
    else if (sqlite3_column_int(checkpoint, 0) != 0)
        logger()->warn("checkpoint at close could not finish within {} ms: another program is reading the "
                       "library; its log stays for the next opening",
                       busyTimeout.count());
    sqlite3_finalize(checkpoint);
    sqlite3_close_v2(handle_);
    handle_ = nullptr;
    connection_ = Connection(nullptr);
}

Database::Transaction::Transaction(Database &database, const char *begin)
    : database_(database)
{
    database_.connection_.execute(begin);
}

Database::Transaction::~Transaction()
{
    if (open_) {
        sqlite3_exec(database_.handle_, "ROLLBACK", nullptr, nullptr, nullptr);
        database_.changedTables_.clear();
    }
}

void Database::Transaction::commit()
{
    database_.connection_.execute("COMMIT");
    open_ = false;
}

Observation Database::addObserver(std::string sql, std::function<void(Statement &)> bind, Fetch fetch,
                                  Executor executor, std::function<void(const DatabaseError &)> onError)
{
    std::unique_lock lock(mutex_);
    Observer observer;
    observer.state = std::make_shared<ObservationState>();
    observer.bind = std::move(bind);
    observer.fetch = std::move(fetch);
    observer.executor = std::move(executor);
    observer.onError = std::move(onError);
    if (!handle_)
        throw DatabaseError::closed();
    readTables_ = &observer.tables;
    try {
        observer.statement = std::make_unique<Statement>(handle_, sql);
    } catch (const DatabaseError &error) {
        readTables_ = nullptr;
        throw;
    }
    readTables_ = nullptr;

    Observation observation(observer.state);
    if (refresh(observer))
        observers_.push_back(std::move(observer));
    lock.unlock();
    deliverPending();
    return observation;
}

bool Database::refresh(Observer &observer)
{
    std::function<void()> delivery;
    bool ok = true;
    try {
        Transaction transaction(*this, "BEGIN DEFERRED");
        observer.statement->reset();
        if (observer.bind)
            observer.bind(*observer.statement);
        delivery = observer.fetch(*observer.statement);
        observer.statement->reset();
        transaction.commit();
    } catch (const DatabaseError &error) {
        observer.statement->reset();
        delivery = [onError = observer.onError, error] { onError(error); };
        ok = false;
    }
    auto state = observer.state;
    std::lock_guard deliveryLock(deliveryMutex_);
    pendingDeliveries_.emplace_back(observer.executor, [state, delivery = std::move(delivery), ok] {
        state->deliver(delivery, !ok);
    });
    return ok;
}

void Database::afterCommit(std::unique_lock<std::timed_mutex> &lock)
{
    const auto changed = std::move(changedTables_);
    changedTables_.clear();
    if (!changed.empty()) {
        std::erase_if(observers_, [&](Observer &observer) {
            if (!observer.state->isActive())
                return true;
            return intersects(observer.tables, changed) && !refresh(observer);
        });
    }
    lock.unlock();
    deliverPending();
}

void Database::deliverPending()
{
    // Hand results to their executors in commit order. An executor that runs work in place
    // may write again from inside a callback; the loop already running picks that up.
    std::unique_lock lock(deliveryMutex_);
    if (delivering_)
        return;
    delivering_ = true;
    while (!pendingDeliveries_.empty()) {
        auto [executor, work] = std::move(pendingDeliveries_.front());
        pendingDeliveries_.pop_front();
        lock.unlock();
        // A consumer that fails in place fails on its own: the write that led here has
        // committed, and the deliveries after this one, now and later, still go out.
        try {
            executor(std::move(work));
        } catch (const std::exception &error) {
            logger()->error("observation failed: {}", error.what());
        } catch (...) {
            logger()->error("observation failed: unknown error");
        }
        lock.lock();
    }
    delivering_ = false;
}

int Database::authorize(void *self, int action, const char *first, const char *, const char *, const char *)
{
    auto *database = static_cast<Database *>(self);
    if (action == SQLITE_READ && database->readTables_ && first)
        database->readTables_->insert(lowercase(first));
    // SQLITE_IGNORE on a DELETE turns off the truncate optimisation, which would bypass the
    // update hook. A DROP TABLE asks for the same DELETE right after its own action code; there,
    // and on SQLite's own tables, SQLITE_IGNORE would silently skip the statement.
    switch (action) {
    case SQLITE_DROP_TABLE:
    case SQLITE_DROP_TEMP_TABLE:
    case SQLITE_DROP_VTABLE:
        database->droppedTable_ = lowercase(first);
        return SQLITE_OK;
    case SQLITE_DELETE: {
        const std::string table = lowercase(first);
        if (table == database->droppedTable_ || table.starts_with("sqlite_"))
            return SQLITE_OK;
        return SQLITE_IGNORE;
    }
    default:
        return SQLITE_OK;
    }
}

void Database::tableChanged(void *self, int, const char *, const char *table, long long)
{
    static_cast<Database *>(self)->changedTables_.insert(lowercase(table));
}

} // namespace vesk::db
