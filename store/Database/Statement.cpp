/*
 * Runs SQL through SQLite's C interface and turns its error codes into exceptions. A statement is
 * prepared in the constructor, takes its arguments through bind and moves on with step; while step
 * returns true, a Row reads the current result through the statement's handle and finds columns in
 * the name list the statement caches. The ColumnValue readers sit on top of Row and refuse a
 * missing column or NULL before they read. reset drops the arguments, so they must be bound anew
 * for another run.
 */
#include "Database/Statement.h"

#include <sqlite3.h>

namespace vesk::db {

Statement::Statement(sqlite3 *connection, std::string_view sql)
    : connection_(connection)
{
    // On failure SQLite leaves the handle null, so nothing leaks although the destructor does not
    // run for an object whose constructor throws.
    if (sqlite3_prepare_v2(connection, sql.data(), int(sql.size()), &statement_, nullptr) != SQLITE_OK)
        throw DatabaseError::fromStatement(connection, sql);
}

Statement::~Statement()
{
    sqlite3_finalize(statement_);
}

namespace {
void checkBind(sqlite3 *connection, int result)
{
    if (result != SQLITE_OK)
        throw DatabaseError::fromConnection(connection, "bind");
}
} // namespace

Statement &Statement::bind(int index, std::nullptr_t)
{
    checkBind(connection_, sqlite3_bind_null(statement_, index));
    return *this;
}

Statement &Statement::bind(int index, std::int64_t value)
{
    checkBind(connection_, sqlite3_bind_int64(statement_, index, value));
    return *this;
}

Statement &Statement::bind(int index, double value)
{
    checkBind(connection_, sqlite3_bind_double(statement_, index, value));
    return *this;
}

Statement &Statement::bind(int index, std::string_view value)
{
    // SQLITE_TRANSIENT makes SQLite copy the text during the call, so the viewed string may be
    // gone by the time step runs.
    checkBind(connection_, sqlite3_bind_text64(statement_, index, value.data(), value.size(), SQLITE_TRANSIENT,
                                               SQLITE_UTF8));
    return *this;
}

bool Statement::step()
{
    const int result = sqlite3_step(statement_);
    if (result == SQLITE_ROW)
        return true;
    columnNames_.clear();
    if (result == SQLITE_DONE)
        return false;
    // The error is built before the reset, while the connection still describes this failure.
    const auto error = DatabaseError::fromStatement(connection_, sqlite3_sql(statement_));
    sqlite3_reset(statement_);
    throw error;
}

void Statement::run()
{
    while (step()) {
    }
}

void Statement::reset()
{
    columnNames_.clear();
    sqlite3_reset(statement_);
    // sqlite3_reset alone keeps the old arguments; after this call a parameter that is not bound
    // again is NULL.
    sqlite3_clear_bindings(statement_);
}

std::int64_t Statement::lastInsertRowId() const
{
    return sqlite3_last_insert_rowid(connection_);
}

const std::vector<std::string> &Statement::columnNames()
{
    if (columnNames_.empty()) {
        const int count = sqlite3_column_count(statement_);
        for (int index = 0; index < count; ++index)
            columnNames_.emplace_back(sqlite3_column_name(statement_, index));
    }
    return columnNames_;
}

int Row::columnIndex(std::string_view column) const
{
    const auto &names = statement_.columnNames();
    for (std::size_t index = 0; index < names.size(); ++index) {
        if (names[index] == column)
            return int(index);
    }
    return -1;
}

bool Row::isNull(int index) const
{
    return sqlite3_column_type(statement_.handle(), index) == SQLITE_NULL;
}

std::int64_t Row::int64(int index) const
{
    return sqlite3_column_int64(statement_.handle(), index);
}

double Row::real(int index) const
{
    return sqlite3_column_double(statement_.handle(), index);
}

std::string Row::text(int index) const
{
    // The text is fetched before its size, because fetching may convert the value and the size
    // must be that of the converted form: the integer 42 gives "42" and 2. NULL gives a null
    // pointer and so an empty string.
    const auto *bytes = reinterpret_cast<const char *>(sqlite3_column_text(statement_.handle(), index));
    const int size = sqlite3_column_bytes(statement_.handle(), index);
    return bytes ? std::string(bytes, std::size_t(size)) : std::string();
}

void requireValue(const Row &row, int index, std::string_view column)
{
    // This check comes first so that -1 from columnIndex does not reach SQLite as a column number.
    if (index < 0)
        throw DatabaseError::decoding("missing column " + std::string(column));
    if (row.isNull(index))
        throw DatabaseError::decoding("column " + std::string(column) + " is NULL");
}

std::int64_t ColumnValue<std::int64_t>::read(const Row &row, int index, std::string_view column)
{
    requireValue(row, index, column);
    return row.int64(index);
}

double ColumnValue<double>::read(const Row &row, int index, std::string_view column)
{
    requireValue(row, index, column);
    return row.real(index);
}

bool ColumnValue<bool>::read(const Row &row, int index, std::string_view column)
{
    requireValue(row, index, column);
    return row.int64(index) != 0;
}

std::string ColumnValue<std::string>::read(const Row &row, int index, std::string_view column)
{
    requireValue(row, index, column);
    return row.text(index);
}

} // namespace vesk::db
