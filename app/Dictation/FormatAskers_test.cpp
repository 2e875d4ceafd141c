/*
 * Checks what the table remembers and what it drops when full. Look-ups change the order of use,
 * so the order of the expectations is part of each test.
 */
#include <gtest/gtest.h>

#include "Dictation/FormatAskers.h"

using vesk::FormatAskers;

namespace {

FormatAskers::Application process(std::int64_t pid)
{
    return {pid, 0};
}

} // namespace

TEST(FormatAskers, RemembersWhatWasLearntPerApplication)
{
    FormatAskers askers;
    EXPECT_EQ(askers.asks(process(10)), std::nullopt);
    askers.learn(process(10), true);
    askers.learnSilentUnlessKnown(process(11));
    // Process 10 was learnt as asking, so this must leave it true, while the unknown process 11
    // became false.
    askers.learnSilentUnlessKnown(process(10));
    askers.learn({0, 0x400000}, true);
    EXPECT_EQ(askers.asks(process(10)), true);
    EXPECT_EQ(askers.asks(process(11)), false);
    EXPECT_EQ(askers.asks({0, 0x400000}), true);
    EXPECT_EQ(askers.asks({0, 0x600000}), std::nullopt);
    askers.learn(process(11), true);
    EXPECT_EQ(askers.asks(process(11)), true);
    // Processes 10 and 11 and client 0x400000. Looking up the unknown 0x600000 added no entry.
    EXPECT_EQ(askers.size(), 3u);
}

// A long session pastes into ever new processes: the table keeps the ones used most recently,
// a look-up counting as a use, and forgets the others.
TEST(FormatAskers, KeepsOnlyTheMostRecentlyUsed)
{
    FormatAskers askers(3);
    askers.learn(process(1), true);
    askers.learn(process(2), false);
    askers.learn(process(3), true);
    // The look-up moves 1 to the front and leaves 2 as the oldest, so learning 4 drops 2 and not
    // 1.
    EXPECT_EQ(askers.asks(process(1)), true);
    askers.learn(process(4), false);
    EXPECT_EQ(askers.size(), 3u);
    EXPECT_EQ(askers.asks(process(2)), std::nullopt);
    EXPECT_EQ(askers.asks(process(1)), true);
    EXPECT_EQ(askers.asks(process(3)), true);
    EXPECT_EQ(askers.asks(process(4)), false);

    // The last process is 10099, so a table of three ends with 10097 to 10099. Process 10096 is
    // the newest one dropped.
    for (std::int64_t pid = 100; pid < 100 + 10000; ++pid)
        askers.learnSilentUnlessKnown(process(pid));
    EXPECT_EQ(askers.size(), 3u);
    EXPECT_EQ(askers.asks(process(10099)), false);
    EXPECT_EQ(askers.asks(process(10097)), false);
    EXPECT_EQ(askers.asks(process(10096)), std::nullopt);
    EXPECT_EQ(askers.asks(process(1)), std::nullopt);
}

TEST(FormatAskers, DefaultCapacityBoundsTheTable)
{
    FormatAskers askers;
    // Four times the capacity, 256 processes, all but the last 64 of which have to go.
    for (std::int64_t pid = 1; pid <= std::int64_t(FormatAskers::defaultCapacity) * 4; ++pid)
        askers.learn(process(pid), pid % 2 == 0);
    EXPECT_EQ(askers.size(), FormatAskers::defaultCapacity);
}
