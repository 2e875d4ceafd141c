#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "Database/DatabaseError.h"

struct sqlite3;
struct sqlite3_stmt;

namespace vesk::db {

class Statement;

/// Reads a column as T, with the decoding rules of the records: a NULL or missing column
/// fails for a non-optional T. Specialise for enumerations stored as text.
template<typename T>
struct ColumnValue;

/// The current result row of a statement, read by column name.
class Row {
public:
    explicit Row(Statement &statement) : statement_(statement) {}

    template<typename T>
    T get(std::string_view column) const
    {
        return ColumnValue<T>::read(*this, columnIndex(column), column);
    }

    /// -1 when the result has no such column.
    int columnIndex(std::string_view column) const;
    bool isNull(int index) const;
    std::int64_t int64(int index) const;
    double real(int index) const;
    std::string text(int index) const;

private:
    Statement &statement_;
};

/// One prepared statement on a connection. Arguments are bound by position, from 1.
class Statement {
public:
    Statement(sqlite3 *connection, std::string_view sql);
    ~Statement();
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    Statement &bind(int index, std::nullptr_t);
    Statement &bind(int index, std::int64_t value);
    Statement &bind(int index, int value) { return bind(index, std::int64_t(value)); }
    Statement &bind(int index, bool value) { return bind(index, std::int64_t(value ? 1 : 0)); }
    Statement &bind(int index, double value);
    Statement &bind(int index, std::string_view value);
    Statement &bind(int index, const std::string &value) { return bind(index, std::string_view(value)); }
    Statement &bind(int index, const char *value) { return bind(index, std::string_view(value)); }
    template<typename T>
    Statement &bind(int index, const std::optional<T> &value)
    {
        return value ? bind(index, *value) : bind(index, nullptr);
    }
    template<typename E>
        requires std::is_enum_v<E>
    Statement &bind(int index, E value)
    {
        return bind(index, std::string_view(toString(value)));
    }

    /// Binds all arguments from position 1 on.
    template<typename... Args>
    Statement &bindAll(const Args &...args)
    {
        int index = 0;
        (bind(++index, args), ...);
        return *this;
    }

    /// Runs to the next row; false when the statement is done.
    bool step();
    /// Runs the statement to its end, ignoring any rows.
    void run();
    /// Makes the statement runnable again; bindings are cleared.
    void reset();

    Row row() { return Row(*this); }
    std::int64_t lastInsertRowId() const;

    sqlite3_stmt *handle() const { return statement_; }
    /// The names of the result columns of the current run, read once per run: rows are read by
    /// column name, and a long list reads every name of every row.
    const std::vector<std::string> &columnNames();

private:
    sqlite3 *connection_;
    sqlite3_stmt *statement_ = nullptr;
    // Emptied whenever a run ends, since a schema change may prepare the statement anew.
    std::vector<std::string> columnNames_;
};

template<>
struct ColumnValue<std::int64_t> {
    static std::int64_t read(const Row &row, int index, std::string_view column);
};
template<>
struct ColumnValue<double> {
    static double read(const Row &row, int index, std::string_view column);
};
template<>
struct ColumnValue<bool> {
    static bool read(const Row &row, int index, std::string_view column);
};
template<>
struct ColumnValue<std::string> {
    static std::string read(const Row &row, int index, std::string_view column);
};
template<typename T>
struct ColumnValue<std::optional<T>> {
    static std::optional<T> read(const Row &row, int index, std::string_view column)
    {
        if (index < 0 || row.isNull(index))
            return std::nullopt;
        return ColumnValue<T>::read(row, index, column);
    }
};

/// Throws the decoding error for a NULL or missing non-optional column.
void requireValue(const Row &row, int index, std::string_view column);

} // namespace vesk::db
