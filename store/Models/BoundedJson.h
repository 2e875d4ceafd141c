#pragma once

#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace vesk {

/// The deepest nesting of arrays and objects accepted in JSON from outside the program. Real
/// messages and files stay far below it; a deeper value would be copied, compared and encoded
/// recursively, and a million levels in a few megabytes exhaust the stack.
inline constexpr int maxJsonDepth = 256;

/// Parses JSON that comes from outside (a peer, a file of the older library, a server's
/// answer). Throws DecodingError (Models/JsonFields.h) when the text is not JSON (naming the
/// byte where it stopped, never quoting the text) or nests
/// arrays and objects deeper than maxJsonDepth; the parse stops at the first level too deep.
nlohmann::json parseBoundedJson(std::string_view text);
/// The same, keeping the members of every object in the order of the text.
nlohmann::ordered_json parseBoundedOrderedJson(std::string_view text);

} // namespace vesk
