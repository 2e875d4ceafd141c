/*
 * Trims, validates and lower-cases UTF-8 text with ICU. Trimming and validation walk the bytes one
 * code point at a time, while lower-casing goes through ICU's UTF-16 string and back.
 */
#include "Models/UnicodeText.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace vesk {

std::string trimmedWhitespace(std::string_view text)
{
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(text.data());
    const auto length = std::int32_t(text.size());

    std::int32_t begin = 0;
    while (begin < length) {
        std::int32_t next = begin;
        UChar32 c;
        // Moves next past one code point and sets c negative for malformed bytes, so trimming
        // stops there and keeps them.
        U8_NEXT(bytes, next, length, c);
        if (c < 0 || !u_isUWhiteSpace(c))
            break;
        begin = next;
    }
    std::int32_t end = length;
    // For text that is all white space begin has already reached the end, so this loop is skipped
    // and the result is empty.
    while (end > begin) {
        std::int32_t previous = end;
        UChar32 c;
        U8_PREV(bytes, 0, previous, c);
        if (c < 0 || !u_isUWhiteSpace(c))
            break;
        end = previous;
    }
    return std::string(text.substr(std::size_t(begin), std::size_t(end - begin)));
}

bool isValidUtf8(std::string_view text)
{
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(text.data());
    const auto length = std::int32_t(text.size());
    for (std::int32_t offset = 0; offset < length;) {
        UChar32 c;
        // The macro advances offset itself, which is why the loop has no step.
        U8_NEXT(bytes, offset, length, c);
        if (c < 0)
            return false;
    }
    return true;
}

std::string lowercased(std::string_view text)
{
    icu::UnicodeString lower =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), std::int32_t(text.size())));
    // The root locale keeps "I" to "i" on every system; Turkish rules would give a dotless i.
    lower.toLower(icu::Locale::getRoot());
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2 *nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_SUCCESS(status)) {
        // Composition turns "a" followed by U+0308 into the single U+00E4. If it fails, the
        // lower-cased text is returned as it stands.
        icu::UnicodeString composed = nfc->normalize(lower, status);
        if (U_SUCCESS(status))
            lower = composed;
    }
    std::string result;
    lower.toUTF8String(result);
    return result;
}

} // namespace vesk
