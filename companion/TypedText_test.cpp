/*
 * Compares typed texts with the form shown in messages, from plain text to control characters and
 * UTF-8.
 */
#include "companion/TypedText.h"

#include <gtest/gtest.h>

namespace vesk::companion {
namespace {

TEST(TypedText, ControlCharactersAreShownEscapedAndNothingIsCut)
{
    using namespace std::string_literals;
    // The s suffix keeps the text after a NUL. The last case shows that a typed backslash is not
    // escaped itself.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"3f2b8a10", "3f2b8a10"},
        {"ab\0cd"s, "ab\\x00cd"},
        {"\0"s, "\\x00"},
        {"line\nbreak\r", "line\\x0abreak\\x0d"},
        {"\x1b[31mred", "\\x1b[31mred"},
        {"tab\tdel\x7f", "tab\\x09del\\x7f"},
        {"Café «x» \\x00", "Café «x» \\x00"},
    };
    for (const auto &[typed, shown] : cases)
        EXPECT_EQ(typedText(typed), shown) << shown;
}

} // namespace
} // namespace vesk::companion
