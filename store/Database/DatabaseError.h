#pragma once

#include <stdexcept>
#include <string>

struct sqlite3;

namespace vesk::db {

/// A failure of the library database: SQLite's own error (with its result codes), or a row
/// that cannot be read as the record asked for (a decoding error).
class DatabaseError : public std::runtime_error {
public:
    DatabaseError(int resultCode, int extendedCode, const std::string &message);

    /// SQLite's current error on this connection; `context` names what was being done.
    static DatabaseError fromConnection(sqlite3 *connection, const std::string &context);
    static DatabaseError decoding(const std::string &message);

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
