/*
 * Turns SQLite failures, undecodable rows and accesses after closing into one exception type whose
 * what() can be shown, while the SQL that failed goes to the debug log instead.
 */
#include "Database/DatabaseError.h"

#include <sqlite3.h>

#include "Log/Log.h"

namespace vesk::db {

DatabaseError::DatabaseError(int resultCode, int extendedCode, const std::string &message)
    : std::runtime_error(message)
    , sqliteMessage_(message)
    , resultCode_(resultCode)
    , extendedCode_(extendedCode)
{
}

DatabaseError DatabaseError::fromConnection(sqlite3 *connection, const std::string &context)
{
    // The low byte is the primary code: a foreign-key failure, 787, gives 787 & 0xff = 19,
    // SQLITE_CONSTRAINT, which isConstraintViolation() compares with.
    const int code = sqlite3_errcode(connection) & 0xff;
    const int extended = sqlite3_extended_errcode(connection);
    // Copied at once, since a later call on the connection may overwrite SQLite's buffer.
    const std::string sqliteMessage = sqlite3_errmsg(connection);
    DatabaseError error(code, extended, context.empty() ? sqliteMessage : sqliteMessage + " (" + context + ")");
    // The constructor stored the text with its context here; put SQLite's own back.
    error.sqliteMessage_ = sqliteMessage;
    return error;
}

DatabaseError DatabaseError::fromStatement(sqlite3 *connection, std::string_view sql)
{
    auto error = fromConnection(connection, {});
    static const auto log = log::logger("com.getvesk.database", "Database");
    log->debug("statement failed: {}: {}", error.sqliteMessage(), sql);
    return error;
}

DatabaseError DatabaseError::decoding(const std::string &message)
{
    DatabaseError error(SQLITE_MISMATCH, SQLITE_MISMATCH, message);
    error.decoding_ = true;
    return error;
}

DatabaseError DatabaseError::closed()
{
    return DatabaseError(SQLITE_MISUSE, SQLITE_MISUSE, "the library database is closed");
}

bool DatabaseError::isConstraintViolation() const
{
    return resultCode_ == SQLITE_CONSTRAINT;
}

} // namespace vesk::db
