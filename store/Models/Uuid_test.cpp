/*
 * Checks that identifiers survive parsing and writing in both cases, that near misses are refused,
 * and that random ones carry the version 4 marks.
 */
#include "Models/Uuid.h"

#include <gtest/gtest.h>

namespace vesk {

TEST(Uuid, ParsesEitherCaseAndWritesBoth)
{
    const auto parsed = Uuid::parse("6F1C2A9E-0b7d-4C1E-9a55-1D2E3F405162");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->lowercase(), "6f1c2a9e-0b7d-4c1e-9a55-1d2e3f405162");
    EXPECT_EQ(parsed->uppercase(), "6F1C2A9E-0B7D-4C1E-9A55-1D2E3F405162");
    EXPECT_EQ(Uuid::parse(parsed->uppercase()), parsed);
}

TEST(Uuid, RefusesEverythingButTheHyphenatedForm)
{
    // The braced text is 36 characters long, so it passes the length check and fails only because
    // "{" is no hexadecimal digit.
    for (const char *text : {"", "6f1c2a9e0b7d4c1e9a551d2e3f405162", "6f1c2a9e-0b7d-4c1e-9a55-1d2e3f40516",
                             "6f1c2a9e-0b7d-4c1e-9a55-1d2e3f4051623", "6f1c2a9e-0b7d-4c1e-9a55_1d2e3f405162",
                             "6f1c2a9e-0b7d-4c1e-9a55-1d2e3f40516g", "{6f1c2a9e-0b7d-4c1e-9a55-1d2e3f4051}"})
        EXPECT_FALSE(Uuid::parse(text)) << text;
}

TEST(Uuid, RandomOnesAreVersionFourAndDiffer)
{
    const Uuid a = Uuid::random(), b = Uuid::random();
    EXPECT_NE(a, b);
    // Positions 14 and 19 are the first digits of bytes 6 and 8, where random() sets the version
    // and variant bits.
    EXPECT_EQ(a.lowercase()[14], '4');
    EXPECT_NE(std::string("89ab").find(a.lowercase()[19]), std::string::npos);
}

} // namespace vesk
