#pragma once

// What the benchmarks share: a generated library of 1,000,000 transcript segments and timed
// runs of a program for the companion programs' ones, the median of a series, and readings of
// a process's memory and CPU time.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace bench {

// Search words of three frequencies: planted in one segment of every item, in one in ten, and
// in one of every item's segments with a probability of 1 in 20.
inline const char *const wordEverywhere = "budget";
inline const char *const wordOften = "roadmap";
inline const char *const wordRarely = "kubernetes";

/// A file of this build tree, found from where the running benchmark lies (the build tree's
/// bench/): benchmarks are run by hand, and a path compiled in would make every checkout's
/// compile of them miss the compiler cache. "bin/vesk-cli", "testing/vesk-fake-cloud".
std::filesystem::path buildTreeFile(const std::filesystem::path &relative);

/// A folder of the user's own cache for what a benchmark keeps between runs (the generated
/// library, say): $XDG_CACHE_HOME/vesk-bench/`name`, or ~/.cache/vesk-bench/`name`; made
/// owner-only when missing.
std::filesystem::path cacheFolder(const std::string &name);

/// The library database under `home` as the programs find it with HOME set to `home`.
std::filesystem::path libraryDatabase(const std::filesystem::path &home);

/// Writes the library (2,000 items of 500 segments each) into `database`.
void generateLibrary(const std::filesystem::path &database);

/// Runs the command (the first element is looked up on PATH) with HOME set to `home`, TZ=UTC
/// and its output thrown away; the wall time in milliseconds. Ends the benchmark when the
/// command fails.
double timedRun(const std::vector<std::string> &command, const std::filesystem::path &home);

/// The middle one of the values (the upper of the two middle ones when their number is even);
/// NaN when there are none.
double median(std::vector<double> values);

/// A field of the status in /proc of this process, or of the process `pid`, in kilobytes
/// ("VmRSS", "VmHWM"); -1 when it is not there.
long statusKilobytes(const std::string &field, std::optional<pid_t> pid = std::nullopt);

/// Starts the peak resident size ("VmHWM") over from the current size.
void resetPeakMemory();

/// CPU time, user and system, this process has used so far, in seconds.
double processCpuSeconds();

} // namespace bench
