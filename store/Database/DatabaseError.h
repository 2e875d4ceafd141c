#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

struct sqlite3;

namespace vesk::db {

/// A failure of the library database: SQLite's own error (with its result codes), or a row
/// that cannot be read as the record asked for (a decoding error).
class DatabaseError : public std::runtime_error {
public:
    DatabaseError(int resultCode, int extendedCode, const std::string &message);

    /// SQLite's current error on this connection; `context` names what was being done (a file,
    /// an operation), never a statement: what() is shown to users and agents.
    static DatabaseError fromConnection(sqlite3 *connection, const std::string &context);
    /// SQLite's current error on this connection after `sql` failed: what() is SQLite's message
    /// alone (it names the table or column at fault); the statement goes to the log.
    static DatabaseError fromStatement(sqlite3 *connection, std::string_view sql);
    static DatabaseError decoding(const std::string &message);
    /// An access after the connection was closed.
    static DatabaseError closed();

    /// SQLite's own message, without the context that what() adds.
    const std::string &sqliteMessage() const { return sqliteMessage_; }
    int resultCode() const { return resultCode_; }
    int extendedCode() const { return extendedCode_; }
    bool isConstraintViolation() const;
    bool isDecodingError() const { return decoding_; }

private:
    std::string sqliteMessage_;
    int resultCode_;
    int extendedCode_;
    bool decoding_ = false;
};

} // namespace vesk::db
