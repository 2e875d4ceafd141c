/*
 * Checks line splitting and the length limit on in-memory streams, with each case giving an input
 * and the full list of lines expected from it.
 */
#include "mcp-server/LineReader.h"

#include <sstream>
#include <vector>

#include <gtest/gtest.h>

namespace vesk::mcp {
namespace {

/// Every line of `input` read with the limit, a too-long one as "<too long>".
std::vector<std::string> lines(const std::string &input, std::size_t limit)
{
    std::istringstream stream(input);
    LineReader reader(stream, limit);
    std::vector<std::string> read;
    // Ends on the empty optional, not on an empty line, which is a line like the others.
    while (const auto line = reader.next())
        read.push_back(line->tooLong ? "<too long>" : line->text);
    return read;
}

TEST(LineReader, LinesUpToTheLimitWholeLongerOnesRefusedAndTheNextReadOn)
{
    using Lines = std::vector<std::string>;
    // The limit is 5 throughout. In "1234\r\r\n" the first carriage return is the fifth byte of
    // content and the second belongs to the ending, so the line fits. In "12345\r\r\n" the first
    // one would be the sixth byte, so the line is too long.
    const std::vector<std::tuple<const char *, std::string, Lines>> cases = {
        {"lines", "a\nbc\n", {"a", "bc"}},
        {"a last line without a line feed", "a\nbc", {"a", "bc"}},
        {"empty lines", "\n\nx\n", {"", "", "x"}},
        {"nothing", "", {}},
        {"a line ending in CRLF", "ab\r\ncd\n", {"ab", "cd"}},
        {"a carriage return inside stays", "a\rb\r\r\n", {"a\rb\r"}},
        {"a last line ending in a carriage return alone keeps it", "ab\r", {"ab\r"}},
        {"exactly the limit", "12345\n", {"12345"}},
        {"exactly the limit with CRLF", "12345\r\nnext\r\n", {"12345", "next"}},
        {"exactly the limit, its last byte a carriage return", "1234\r\r\n", {"1234\r"}},
        {"one byte over", "123456\nnext\n", {"<too long>", "next"}},
        {"one byte over with CRLF", "123456\r\nnext\n", {"<too long>", "next"}},
        {"a carriage return over the limit", "12345\r\r\n", {"<too long>"}},
        {"far over, then more", std::string(100'000, 'x') + "\n1\n" + std::string(6, 'y'), {"<too long>", "1", "<too long>"}},
    };
    for (const auto &[name, input, expected] : cases)
        EXPECT_EQ(lines(input, 5), expected) << name;
}

} // namespace
} // namespace vesk::mcp
