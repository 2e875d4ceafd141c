/*
 * Runs tables of texts through the two parsers and compares each result exactly, with an empty
 * optional standing for a text that must be refused. The refused texts sit beside accepted ones
 * that differ only slightly, so a parser that becomes more lenient is noticed.
 */
#include "companion/TimeWindow.h"

#include <gtest/gtest.h>

namespace vesk::companion {
namespace {

struct RelativeCase {
    const char *text;
    // Empty when the text must be refused.
    std::optional<std::int64_t> seconds;
};

class RelativeWindow : public ::testing::TestWithParam<RelativeCase> {};

TEST_P(RelativeWindow, ReadsCountAndUnit)
{
    // The text is printed on failure, since the generated test names carry only an index.
    EXPECT_EQ(relativeWindowSeconds(GetParam().text), GetParam().seconds) << GetParam().text;
}

// The refusals have different causes. "-0d" is read as a count of 0 and fails because it is not
// above 0, and "2026-05-22" fails because "2" is no unit. "9223372036854775807h" is still a
// readable count whose length is too large, while "12345678901234567890d" already exceeds 64 bits
// as a count.
INSTANTIATE_TEST_SUITE_P(
    Cases, RelativeWindow,
    ::testing::Values(RelativeCase{"24h", 86400}, RelativeCase{"7d", 604800}, RelativeCase{"2w", 1209600},
                      RelativeCase{"1h", 3600}, RelativeCase{"+3d", 259200}, RelativeCase{"007d", 604800},
                      RelativeCase{"-3d", std::nullopt}, RelativeCase{"0d", std::nullopt},
                      RelativeCase{"-0d", std::nullopt}, RelativeCase{"d", std::nullopt},
                      RelativeCase{"+d", std::nullopt}, RelativeCase{"", std::nullopt},
                      RelativeCase{"3D", std::nullopt}, RelativeCase{"3 d", std::nullopt},
                      RelativeCase{" 3d", std::nullopt}, RelativeCase{"3d ", std::nullopt},
                      RelativeCase{"1.5d", std::nullopt}, RelativeCase{"3m", std::nullopt},
                      RelativeCase{"3", std::nullopt}, RelativeCase{"0x3d", std::nullopt},
                      RelativeCase{"2026-05-22", std::nullopt},
                      // The largest counts whose length fits 64 bits, and the next ones.
                      RelativeCase{"106751991167300d", 106751991167300LL * 86400},
                      RelativeCase{"106751991167301d", std::nullopt},
                      RelativeCase{"2562047788015215h", 2562047788015215LL * 3600},
                      RelativeCase{"2562047788015216h", std::nullopt},
                      RelativeCase{"15250284452471w", 15250284452471LL * 604800},
                      RelativeCase{"15250284452472w", std::nullopt},
                      RelativeCase{"9223372036854775807h", std::nullopt},
                      RelativeCase{"12345678901234567890d", std::nullopt}));

struct CutoffCase {
    const char *text;
    std::optional<double> cutoff;
};

// The half second shows that a relative cutoff keeps the fraction of now: "24h" gives
// 1779361507.5.
constexpr double now = 1779447907.5; // 2026-05-22T11:05:07.5Z

class TimeCutoff : public ::testing::TestWithParam<CutoffCase> {};

TEST_P(TimeCutoff, ReadsRelativeAndAbsoluteForms)
{
    EXPECT_EQ(timeCutoff(GetParam().text, now), GetParam().cutoff) << GetParam().text;
}

// Both offset forms name the same instant as the "Z" form: 13:05:07 less two hours and 09:05:07
// plus two hours are 11:05:07 UTC. 29 February is accepted for 2024 and refused for 2026, so the
// calendar is checked and not only the shape.
INSTANTIATE_TEST_SUITE_P(
    Cases, TimeCutoff,
    ::testing::Values(CutoffCase{"24h", now - 86400}, CutoffCase{"2w", now - 1209600},
                      CutoffCase{"2026-05-22", 1779408000.0}, CutoffCase{"2026-05-22T11:05:07Z", 1779447907.0},
                      CutoffCase{"2026-05-22T13:05:07+02:00", 1779447907.0},
                      CutoffCase{"2026-05-22T09:05:07-02:00", 1779447907.0},
                      CutoffCase{"1970-01-01", 0.0}, CutoffCase{"2024-02-29", 1709164800.0},
                      CutoffCase{"2026-02-29", std::nullopt}, CutoffCase{"2026-5-22", std::nullopt},
                      CutoffCase{"2026-05-22T11:05:07", std::nullopt},
                      CutoffCase{"2026-05-22T11:05:07.250Z", std::nullopt},
                      CutoffCase{"2026-05-22t11:05:07z", std::nullopt}, CutoffCase{" 2026-05-22", std::nullopt},
                      CutoffCase{"-3d", std::nullopt}, CutoffCase{"yesterday", std::nullopt},
                      CutoffCase{"", std::nullopt}));

} // namespace
} // namespace vesk::companion
