/*
 * Pins the exact text that times and JSON values are written as, including input that has no
 * direct representation.
 */
#include "companion/TimeText.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "companion/JsonText.h"

namespace vesk::companion {
namespace {

TEST(TimeText, WholeSecondsInUtc)
{
    EXPECT_EQ(isoTime(1779447907.9), "2026-05-22T11:05:07Z");
    EXPECT_EQ(isoTime(0), "1970-01-01T00:00:00Z");
    // The fraction is cut towards the earlier second. Cutting towards zero would give
    // 1970-01-01T00:00:00Z here.
    EXPECT_EQ(isoTime(-0.5), "1969-12-31T23:59:59Z");
}

TEST(TimeText, ValuesOutsideTheCalendarAreClamped)
{
    EXPECT_EQ(isoTime(std::nan("")), "1970-01-01T00:00:00Z");
    EXPECT_EQ(isoTime(std::numeric_limits<double>::infinity()), "9999-12-31T23:59:59Z");
    EXPECT_EQ(isoTime(-1e300), "0001-01-01T00:00:00Z");
}

TEST(JsonText, SortsKeysAndLeavesSlashesAndUnicodeAlone)
{
    // The keys are given out of order on purpose.
    const nlohmann::json value = {{"title", "a/b «ü»"}, {"id", 1}, {"items", nlohmann::json::array()}};
    EXPECT_EQ(encodeJson(value, JsonLayout::compact), "{\"id\":1,\"items\":[],\"title\":\"a/b «ü»\"}");
    EXPECT_EQ(encodeJson(value, JsonLayout::pretty),
              "{\n  \"id\": 1,\n  \"items\": [],\n  \"title\": \"a/b «ü»\"\n}");
}

TEST(JsonText, BytesThatAreNotUtf8BecomeReplacementCharacters)
{
    // The literal is split because "b" is a hex digit and would otherwise be read as part of the
    // escape.
    EXPECT_EQ(encodeJson(nlohmann::json("a\xff" "b"), JsonLayout::compact), "\"a\xEF\xBF\xBD" "b\"");
}

} // namespace
} // namespace vesk::companion
