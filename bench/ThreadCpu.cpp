/*
 * Measures how much CPU time the threads of this process use between two moments. A caller takes
 * one snapshot from procfs before the work and one after it, then passes both with the elapsed
 * wall time to the printer, which matches threads by id.
 */
#include "ThreadCpu.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

namespace bench {

ThreadTimes ThreadTimes::now()
{
    ThreadTimes times;
    std::error_code error;
    // With the error code, a directory that cannot be opened gives an empty snapshot instead of an
    // exception.
    for (const auto &task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        Thread thread;
        std::ifstream comm(task.path() / "comm");
        std::getline(comm, thread.name);
        std::ifstream schedstat(task.path() / "schedstat");
        double nanoseconds = 0;
        if (!(schedstat >> nanoseconds))
            continue;   // ended meanwhile
        thread.seconds = nanoseconds / 1e9;
        times.threads[std::stoi(task.path().filename().string())] = thread;
    }
    return times;
}

void printThreadShares(const ThreadTimes &before, const ThreadTimes &after, double wallSeconds)
{
    struct Row {
        int id;
        std::string name;
        double percent;
    };
    std::vector<Row> rows;
    double total = 0;
    for (const auto &[id, thread] : after.threads) {
        const auto earlier = before.threads.find(id);
        // A thread missing from the first reading counts from zero: 0.5 s used over 2 s of wall
        // time is 25 %.
        const double used = thread.seconds - (earlier == before.threads.end() ? 0.0 : earlier->second.seconds);
        const double percent = 100.0 * used / wallSeconds;
        total += percent;
        // Smaller shares would print as 0.00; they still count in the total.
        if (percent >= 0.005)
            rows.push_back({id, thread.name, percent});
    }
    std::sort(rows.begin(), rows.end(), [](const Row &a, const Row &b) { return a.percent > b.percent; });
    std::printf("  %-20s %8s %12s\n", "thread", "tid", "% of a core");
    for (const Row &row : rows)
        std::printf("  %-20s %8d %12.2f\n", row.name.c_str(), row.id, row.percent);
    std::printf("  %-20s %8s %12.2f\n", "all threads", "", total);
}

} // namespace bench
