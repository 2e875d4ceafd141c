/*
 * Checks reading and writing of ISO 8601 text apart and then together, with a whole second that
 * must come back unchanged. Further cases feed the writer doubles that no calendar date can
 * express.
 */
#include "Models/Timestamp.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace vesk {

TEST(Timestamp, ReadsInternetDateTimesWithAZone)
{
    // The first three rows name one instant: 15:05:09 less one hour and 09:35:09 plus four and a
    // half hours are both 14:05:09 UTC.
    const std::vector<std::pair<const char *, double>> accepted = {
        {"2025-01-31T14:05:09Z", 1738332309},
        {"2025-01-31T15:05:09+01:00", 1738332309},
        {"2025-01-31T09:35:09-04:30", 1738332309},
        {"1970-01-01T00:00:00Z", 0},
        {"2024-02-29T00:00:00Z", 1709164800},
    };
    for (const auto &[text, seconds] : accepted) {
        const auto parsed = parseIso8601(text);
        ASSERT_TRUE(parsed) << text;
        EXPECT_EQ(secondsSince1970(*parsed), seconds) << text;
    }
}

TEST(Timestamp, RefusesEveryOtherForm)
{
    // 2023-02-29 has the right shape but is no real day, and the text with a space at its end
    // fails on length alone.
    for (const char *text : {"2025-01-31T14:05:09.250Z", "2025-01-31T14:05:09", "2025-01-31 14:05:09Z",
                             "2025-01-31", "2025-13-01T00:00:00Z", "2023-02-29T00:00:00Z", "2025-01-31T24:00:00Z",
                             "2025-01-31T14:05:09+0100", "2025-01-31T14:05:09+01:00 ", "", "not a date"})
        EXPECT_FALSE(parseIso8601(text)) << text;
}

TEST(Timestamp, WritesUtcWithoutFractions)
{
    // The .75 is cut off; rounding would give :10.
    EXPECT_EQ(iso8601(fromSecondsSince1970(1738332309.75)), "2025-01-31T14:05:09Z");
    EXPECT_EQ(iso8601(fromSecondsSince1970(0)), "1970-01-01T00:00:00Z");
    EXPECT_EQ(parseIso8601(iso8601(fromSecondsSince1970(1700000000))), fromSecondsSince1970(1700000000));
}

TEST(Timestamp, WritesTimesOutsideTheCalendarAsItsNearestEnd)
{
    // 253402300799.5 lies only half a second past the last allowed second, so it shows that the
    // clamp works on the double before the fraction is dropped.
    const std::vector<std::pair<double, const char *>> cases = {
        {std::nan(""), "1970-01-01T00:00:00Z"},
        {std::numeric_limits<double>::infinity(), "9999-12-31T23:59:59Z"},
        {-std::numeric_limits<double>::infinity(), "0001-01-01T00:00:00Z"},
        {1e300, "9999-12-31T23:59:59Z"},
        {-1e19, "0001-01-01T00:00:00Z"},
        {253402300799.5, "9999-12-31T23:59:59Z"},
        {-62135596800.0, "0001-01-01T00:00:00Z"},
    };
    for (const auto &[seconds, text] : cases)
        EXPECT_EQ(iso8601(fromSecondsSince1970(seconds)), text) << seconds;
}

} // namespace vesk
