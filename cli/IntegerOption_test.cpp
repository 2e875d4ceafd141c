/*
 * Checks the decimal conversion on its own and then through a real parser, since the option must
 * both give the right value and refuse bad text before it is stored.
 */
#include "cli/IntegerOption.h"

#include <CLI/CLI.hpp>
#include <gtest/gtest.h>

namespace vesk::cli {
namespace {

TEST(IntegerOption, ReadsDecimalTextOnly)
{
    // "010" must be 10, where an octal reading would give 8. The two 64-bit limits are accepted
    // and one above the maximum is refused, not wrapped or clamped.
    const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
        {"20", 20},
        {"010", 10},
        {"007", 7},
        {"0", 0},
        {"-0", 0},
        {"+5", 5},
        {"-1", -1},
        {"-010", -10},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"0x10", std::nullopt},
        {"1e3", std::nullopt},
        {"1.5", std::nullopt},
        {" 5", std::nullopt},
        {"5 ", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"+-5", std::nullopt},
        {"many", std::nullopt},
    };
    for (const auto &[text, value] : cases)
        EXPECT_EQ(decimalInteger(text), value) << text;
}

TEST(IntegerOption, TheCommandLineGivesTheDecimalValue)
{
    const std::vector<std::pair<std::vector<std::string>, std::int64_t>> cases = {
        {{}, 20},
        {{"--limit", "010"}, 10},
        {{"--limit=0010"}, 10},
        {{"--limit", "-1"}, -1},
        {{"--limit", "+5"}, 5},
    };
    // Parser and variable are made anew for each case, so the first case, with no arguments, shows
    // that the default of 20 survives.
    for (const auto &[arguments, expected] : cases) {
        CLI::App app;
        std::int64_t limit = 20;
        addIntegerOption(app, "--limit", limit, "Maximum number of items.");
        // This overload of parse takes its arguments from the back of the vector, so they are
        // passed in reverse.
        std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
        app.parse(reversed);
        // back() on an empty vector is undefined, so the first case needs its own label.
        EXPECT_EQ(limit, expected) << (arguments.empty() ? "" : arguments.back());
    }

    CLI::App app;
    std::int64_t limit = 20;
    addIntegerOption(app, "--limit", limit, "Maximum number of items.");
    // Already in reverse order: this is "--limit 0x10".
    std::vector<std::string> hexadecimal = {"0x10", "--limit"};
    EXPECT_THROW(app.parse(hexadecimal), CLI::ValidationError);
    // The check fails before the callback runs, so the variable is untouched.
    EXPECT_EQ(limit, 20);
}

} // namespace
} // namespace vesk::cli
