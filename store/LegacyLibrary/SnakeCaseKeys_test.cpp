/*
 * Checks the key conversion by a table of key pairs, then the whole parse on a small document with
 * nested objects, a clash of two spellings and text that is not JSON.
 */
#include "LegacyLibrary/SnakeCaseKeys.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "Models/JsonFields.h"

namespace vesk {
namespace {

struct KeyCase {
    const char *key;
    const char *expected;
};

class SnakeCaseKey : public ::testing::TestWithParam<KeyCase> {};

TEST_P(SnakeCaseKey, Converts)
{
    EXPECT_EQ(convertFromSnakeCase(GetParam().key), GetParam().expected) << GetParam().key;
}

// Keys without an inner underscore keep their capitals, as "JobID" does, while "Duration_MS" is
// recased piece by piece. In "a_1_b" the digit has no upper case, so only the "b" changes.
INSTANTIATE_TEST_SUITE_P(Keys, SnakeCaseKey,
                         ::testing::Values(KeyCase{"duration_ms", "durationMs"}, KeyCase{"durationMs", "durationMs"},
                                           KeyCase{"Duration_MS", "durationMs"}, KeyCase{"job_id", "jobId"},
                                           KeyCase{"jobID", "jobID"}, KeyCase{"JobID", "JobID"},
                                           KeyCase{"original_relative_path", "originalRelativePath"},
                                           KeyCase{"_created_at_", "_createdAt_"}, KeyCase{"__a__b__", "__aB__"},
                                           KeyCase{"_private", "_private"}, KeyCase{"___", "___"},
                                           KeyCase{"", ""}, KeyCase{"a_1_b", "a1B"}));

TEST(SnakeCaseKeys, ConvertsNestedKeysAndTheFirstOfTwoSpellingsWins)
{
    const auto json = parseWithSnakeCaseKeys(
        R"({"duration_ms": 1, "durationMs": 2, "segments": [{"start_ms": 5, "text": "a_b"}]})");
    // The value "a_b" keeps its underscore because only keys are converted.
    EXPECT_EQ(json, nlohmann::json::parse(R"({"durationMs": 1, "segments": [{"startMs": 5, "text": "a_b"}]})"));
    EXPECT_THROW(parseWithSnakeCaseKeys("{not json"), DecodingError);
}

} // namespace
} // namespace vesk
