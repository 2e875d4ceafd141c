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
    while (const auto line = reader.next())
        read.push_back(line->tooLong ? "<too long>" : line->text);
    return read;
}

TEST(LineReader, LinesUpToTheLimitWholeLongerOnesRefusedAndTheNextReadOn)
{
    using Lines = std::vector<std::string>;
    const std::vector<std::tuple<const char *, std::string, Lines>> cases = {
        {"lines", "a\nbc\n", {"a", "bc"}},
        {"a last line without a line feed", "a\nbc", {"a", "bc"}},
        {"empty lines", "\n\nx\n", {"", "", "x"}},
        {"nothing", "", {}},
        {"a carriage return stays", "ab\r\n", {"ab\r"}},
        {"exactly the limit", "12345\n", {"12345"}},
        {"one byte over", "123456\nnext\n", {"<too long>", "next"}},
        {"far over, then more", std::string(100'000, 'x') + "\n1\n" + std::string(6, 'y'), {"<too long>", "1", "<too long>"}},
    };
    for (const auto &[name, input, expected] : cases)
        EXPECT_EQ(lines(input, 5), expected) << name;
}

} // namespace
} // namespace vesk::mcp
