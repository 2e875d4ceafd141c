#pragma once

#include <string>
#include <string_view>

namespace vesk {

/// The UTF-8 text without the Unicode white space and line breaks at both ends.
std::string trimmedWhitespace(std::string_view text);

/// The full Unicode lower-case mapping of the UTF-8 text (locale-independent, "ÄRGER" gives
/// "ärger"), in canonical composed form, so that two texts that read the same compare equal.
std::string lowercased(std::string_view text);

/// True when the bytes are well-formed UTF-8.
bool isValidUtf8(std::string_view text);

} // namespace vesk
