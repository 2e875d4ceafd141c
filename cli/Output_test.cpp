/*
 * Pins the exact text of lengths, dates and JSON. The date test changes TZ for the whole process
 * and therefore puts the old value back at the end.
 */
#include "cli/Output.h"

#include <cmath>
#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

namespace vesk::cli {
namespace {

TEST(Output, Duration)
{
    // Pairs on both sides of a boundary, such as 3599999 and 3600000, show that the length is cut
    // and not rounded.
    const std::vector<std::pair<std::int64_t, std::string>> cases = {
        {0, "0:00"},          {999, "0:00"},        {59999, "0:59"},          {65000, "1:05"},
        {3599999, "59:59"},   {3600000, "1:00:00"}, {3723000, "1:02:03"},     {36000000, "10:00:00"},
        {359999999, "99:59:59"}, {360000000, "100:00:00"}, {-5000, "0:00"},
    };
    for (const auto &[milliseconds, text] : cases)
        EXPECT_EQ(Output::duration(milliseconds), text) << milliseconds;
}

TEST(Output, ShortDateIsLocalTime)
{
    const char *previous = std::getenv("TZ");
    // Copied, because setenv may invalidate the pointer from getenv.
    const std::string saved = previous ? previous : "";
    // POSIX counts the offset westwards, hence the minus for east.
    setenv("TZ", "UTC-2", 1); // two hours east of UTC
    tzset();
    EXPECT_EQ(Output::shortDate(1779447907.9), "2026-05-22 13:05");
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ(Output::shortDate(1779447907.9), "2026-05-22 11:05");
    EXPECT_EQ(Output::shortDate(-0.5), "1969-12-31 23:59");
    // Not a number reads as the epoch; the huge values below stop at the calendar's ends.
    EXPECT_EQ(Output::shortDate(std::nan("")), "1970-01-01 00:00");
    EXPECT_EQ(Output::shortDate(1e300), "9999-12-31 23:59");
    EXPECT_EQ(Output::shortDate(-1e300), "0001-01-01 00:00");
    if (previous)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST(Output, JsonIsPrettyWithSortedKeys)
{
    EXPECT_EQ(Output::encodeJSON({{"message", "a/b"}, {"error", "usage"}}),
              "{\n  \"error\": \"usage\",\n  \"message\": \"a/b\"\n}");
}

} // namespace
} // namespace vesk::cli
