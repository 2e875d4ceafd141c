/*
 * Copies text byte by byte and replaces each ASCII control character with four visible characters.
 */
#include "companion/TypedText.h"

namespace vesk::companion {

std::string typedText(std::string_view typed)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string shown;
    shown.reserve(typed.size());
    for (const char c : typed) {
        // Where char is signed, UTF-8 bytes would otherwise be negative and get escaped.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            shown += "\\x";
            shown += digits[byte >> 4];
            shown += digits[byte & 0xf];
        } else {
            shown += c;
        }
    }
    return shown;
}

} // namespace vesk::companion
