#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace vesk::cli::Output {

/// The tool's JSON: pretty-printed, keys sorted, "/" unescaped; no line break at the end.
std::string encodeJSON(const nlohmann::json &value);

/// Writes the message to standard error in one write: the object {"error": code,
/// "message": message} when `json` is set, else "error: " and the message; then a line break.
void writeError(const std::string &message, bool json, const std::string &code);

/// Writes the text to standard output as it is. Throws std::system_error when it cannot be
/// written whole (a full disk, say), so that the tool does not end as if it had succeeded.
void writeOut(const std::string &text);

/// "yyyy-MM-dd HH:mm" in the local time zone (TZ), the same in every locale.
std::string shortDate(double secondsSince1970);

/// "m:ss" below an hour, "h:mm:ss" from one hour on; the fraction of a second is cut off, and
/// a negative length reads 0:00.
std::string duration(std::int64_t milliseconds);

} // namespace vesk::cli::Output
