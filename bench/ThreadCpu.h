#pragma once

#include <map>
#include <string>

namespace bench {

/// CPU time each thread of this process has used so far, by thread id, read from
/// /proc/self/task/*/schedstat (nanoseconds on the CPU) with the thread's name.
struct ThreadTimes {
    struct Thread {
        std::string name;
        double seconds = 0;
    };
    std::map<int, Thread> threads;

    static ThreadTimes now();
};

/// Prints, for every thread that used CPU between the two readings, its name and its share of
/// one core over `wallSeconds`, busiest first, then the sum of all of them.
void printThreadShares(const ThreadTimes &before, const ThreadTimes &after, double wallSeconds);

} // namespace bench
