#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace vesk::companion {

enum class JsonLayout {
    compact, ///< one line, no blanks between tokens
    pretty,  ///< members and elements on their own indented lines
};

/// The JSON text of the companion programs: keys sorted, "/" unescaped, text outside ASCII as
/// UTF-8; bytes that are not UTF-8 become U+FFFD. No line break at the end.
std::string encodeJson(const nlohmann::json &value, JsonLayout layout);

} // namespace vesk::companion
