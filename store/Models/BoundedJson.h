#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "Models/JsonFields.h"

namespace vesk {

/// The one way JSON from outside the program (a peer, a file of the older library, a server's
/// answer) is read. Every reading takes time and memory linear in its input: a parsed value
/// costs a bounded multiple of its text, and nothing is ever scanned again as more is read.

/// The deepest nesting of arrays and objects accepted in JSON from outside the program. Real
/// messages and files stay far below it; a deeper value would be copied, compared and encoded
/// recursively, and a million levels in a few megabytes exhaust the stack.
inline constexpr int maxJsonDepth = 256;
/// The longest JSON text parsed whole into a value: beyond every message, answer and file of
/// the older library that is read that way. What is longer is read as it streams.
inline constexpr std::size_t maxJsonBytes = 64 * 1024 * 1024;
/// The longest text (JSON string) within JSON read as it streams: the parser holds each text
/// twice while it reads it, so one text of a whole file's size would cost several times that.
inline constexpr std::size_t maxJsonTextBytes = 32 * 1024 * 1024;

/// The most bytes outside a text (punctuation, white space, true, false, null and one number)
/// in a row within JSON read as it streams: the parser keeps them all until the next text or
/// number begins, and no real data comes near it.
inline constexpr std::size_t maxJsonRunBytes = 1024 * 1024;

/// JSON beyond a bound of the reader's (maxJsonBytes, maxJsonTextBytes,
/// maxJsonRunBytes, or a bound of what a streamed reading keeps): nothing says the data is wrong, only that it is more than is read.
class JsonTooLarge : public DecodingError {
public:
    using DecodingError::DecodingError;
};

/// What a streamed reading hears, in the order of the text. A handler may throw
/// DecodingError (or JsonTooLarge) to end the reading.
class JsonEvents {
public:
    virtual ~JsonEvents() = default;
    virtual void null() = 0;
    virtual void boolean(bool value) = 0;
    virtual void integer(std::int64_t value) = 0;
    virtual void unsignedInteger(std::uint64_t value) = 0;
    virtual void floating(double value) = 0;
    /// `text` may be taken (moved from).
    virtual void string(std::string &text) = 0;
    virtual void startObject() = 0;
    /// The name of the member whose value comes next; it may be taken.
    virtual void key(std::string &name) = 0;
    virtual void endObject() = 0;
    virtual void startArray() = 0;
    virtual void endArray() = 0;
};

/// Parses JSON text whole. Throws DecodingError when it is not JSON (naming the byte where it
/// stopped, never quoting the text) or nests arrays and objects deeper than maxJsonDepth (the
/// parse stops at the first level too deep), and JsonTooLarge when it is longer than
/// maxJsonBytes. A member named twice holds its last value.
nlohmann::json parseBoundedJson(std::string_view text);
/// The same, keeping the members of every object in the order of the text (a member named
/// twice keeps the place of its first occurrence).
nlohmann::ordered_json parseBoundedOrderedJson(std::string_view text);

/// Reads JSON from `file` to its end as it streams, telling `events` what it reads. Throws
/// DecodingError as parseBoundedJson does, and JsonTooLarge at a text longer than
/// maxJsonTextBytes or a run outside texts longer than maxJsonRunBytes; what `events`
/// throws ends the reading and is passed on.
void readBoundedJson(std::FILE *file, JsonEvents &events);

} // namespace vesk
