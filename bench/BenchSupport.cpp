/*
 * Builds a large transcript library for benchmarks and takes their measurements. generateLibrary()
 * fills a database from one seeded random stream, timedRun() starts a command with HOME set to the
 * folder holding such a library, and median() condenses the times. For memory, a caller reads
 * "VmRSS", calls resetPeakMemory(), does the work and then reads "VmHWM". A missing cache location
 * or a failed command ends the process, so callers get no error value for these.
 */
#include "bench/BenchSupport.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Storage/OwnerOnly.h"

#include "Database/DatabaseManager.h"

namespace bench {

namespace fs = std::filesystem;

namespace {
// 2000 * 500 * 12 gives 12,000,000 vocabulary words, besides the planted search words.
constexpr int itemCount = 2000;
constexpr int segmentsPerItem = 500; // 1,000,000 segments
constexpr int wordsPerSegment = 12;
} // namespace

fs::path buildTreeFile(const fs::path &relative)
{
    // The first parent_path() drops the program's name, the second its folder: /tree/bench/program
    // with "bin/vesk-cli" gives /tree/bin/vesk-cli.
    return fs::canonical("/proc/self/exe").parent_path().parent_path() / relative;
}

fs::path cacheFolder(const std::string &name)
{
    const char *cache = std::getenv("XDG_CACHE_HOME");
    const char *home = std::getenv("HOME");
    // Unset, empty and relative values are passed over: with XDG_CACHE_HOME=cache and HOME=/home/u
    // the base is /home/u/.cache.
    const fs::path base = cache != nullptr && *cache == '/' ? fs::path(cache)
                        : home != nullptr && *home == '/' ? fs::path(home) / ".cache"
                                                          : fs::path();
    if (base.empty()) {
        std::fprintf(stderr, "no cache folder: neither XDG_CACHE_HOME nor HOME is an absolute path\n");
        std::exit(1);
    }
    const fs::path folder = base / "vesk-bench" / name;
    vesk::createOwnerOnlyFolders(folder);
    return folder;
}

fs::path libraryDatabase(const fs::path &home)
{
    return home / ".local" / "share" / "Vesk" / "vesk.sqlite";
}

void generateLibrary(const fs::path &database)
{
    std::printf("generating %d items with %d segments each into %s\n", itemCount, segmentsPerItem,
                database.c_str());
    // The fixed seed makes runs repeatable. Words, picks and the rare plantings share this one
    // stream, so an added or removed draw changes all that follows.
    std::mt19937 random(42);
    std::vector<std::string> vocabulary;
    for (int index = 0; index < 5000; ++index) {
        std::string word;
        // Lengths run from 3 to 10 letters.
        const int length = 3 + int(random() % 8);
        for (int letter = 0; letter < length; ++letter)
            word += char('a' + random() % 26);
        vocabulary.push_back(word);
    }
    // Zipf-like: low indexes are common words.
    std::vector<double> weights;
    // Index 0 weighs 1 and index 9 weighs 0.1, so the first word is drawn ten times as often as
    // the tenth.
    for (int index = 0; index < int(vocabulary.size()); ++index)
        weights.push_back(1.0 / (index + 1));
    std::discrete_distribution<int> pick(weights.begin(), weights.end());

    vesk::DatabaseManager manager(database);
    manager.dbQueue()->write([&](vesk::db::Connection &connection) {
        // Prepared once and reused for all rows; each run() is followed by a reset() before the
        // next binding.
        auto item = connection.prepare("INSERT INTO media_item (id, kind, created_at, title, audio_rel_path, "
                                       "duration_ms) VALUES (?, 'recording', ?, ?, ?, ?)");
        auto transcript = connection.prepare("INSERT INTO transcript (media_item_id, model, language, created_at, "
                                             "plain_text) VALUES (?, 'base', 'en', ?, '')");
        auto segment = connection.prepare(
            "INSERT INTO segment (media_item_id, seq, start_ms, end_ms, text) VALUES (?, ?, ?, ?, ?)");
        auto fts = connection.prepare("INSERT INTO segment_fts (rowid, text) VALUES (?, ?)");
        for (int itemIndex = 0; itemIndex < itemCount; ++itemIndex) {
            char id[40];
            // The unsigned product wraps at 32 bits and scatters the ids, so their order is not
            // the order of creation: index 1 gives 9e3779b1, index 2 gives 3c6ef362. The id has 36
            // characters and fits the buffer with its terminator.
            std::snprintf(id, sizeof id, "%08x-0000-4000-8000-%012d", itemIndex * 2654435761U, itemIndex);
            const double createdAt = 1.7e9 + itemIndex * 3600.0;
            item.bindAll(id, createdAt, "Meeting " + std::to_string(itemIndex),
                         "recordings/" + std::string(id) + ".m4a", std::int64_t(segmentsPerItem) * 5000);
            item.run();
            item.reset();
            transcript.bindAll(id, createdAt);
            transcript.run();
            transcript.reset();
            for (int seq = 0; seq < segmentsPerItem; ++seq) {
                std::string text;
                for (int word = 0; word < wordsPerSegment; ++word)
                    text += (word ? " " : "") + vocabulary[std::size_t(pick(random))];
                // The three words go into different segments (7, 11 and 13), so no segment is
                // planted with two of them. "Often" reaches items 0, 10, 20 and so on, 200 in all;
                // "rarely" about 100.
                if (seq == 7)
                    text += std::string(" ") + wordEverywhere;
                if (seq == 11 && itemIndex % 10 == 0)
                    text += std::string(" ") + wordOften;
                if (seq == 13 && random() % 20 == 0)
                    text += std::string(" ") + wordRarely;
                // A segment starts every 5 s and lasts 4.8 s: number 7 runs from 35,000 to 39,800
                // ms.
                segment.bindAll(id, std::int64_t(seq), std::int64_t(seq) * 5000, std::int64_t(seq) * 5000 + 4800,
                                text);
                segment.run();
                // The index row takes the segment's row id, which ties a match to its segment. It
                // has to be read before fts.run() inserts a row of its own.
                fts.bindAll(segment.lastInsertRowId(), text);
                fts.run();
                segment.reset();
                fts.reset();
            }
        }
    });
    // Merges the full-text index after the load, so that searches are not timed on the fragments
    // the inserts left.
    manager.dbQueue()->write([](vesk::db::Connection &connection) {
        connection.execute("INSERT INTO segment_fts(segment_fts) VALUES ('optimize')");
    });
}

/// Runs the program with its output thrown away; the wall time in milliseconds.
double timedRun(const std::vector<std::string> &command, const fs::path &home)
{
    // These pointers lead into the strings of `command`, which must stay unchanged until the
    // spawn; the list ends with a null pointer.
    std::vector<char *> argv;
    for (const auto &argument : command)
        argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);
    const std::string homeSetting = "HOME=" + home.string();
    // This is the child's whole environment, nothing else is inherited. The program itself is
    // looked up on this process's own PATH.
    char *envp[] = {const_cast<char *>(homeSetting.c_str()), const_cast<char *>("TZ=UTC"),
                    const_cast<char *>("PATH=/usr/bin:/bin"), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only standard output is discarded; a command's error messages still appear.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp) != 0) {
        std::perror(argv[0]);
        std::exit(1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // Taken right after the wait, so the time covers the start and the exit of the program too.
    const auto elapsed = std::chrono::steady_clock::now() - start;
    posix_spawn_file_actions_destroy(&actions);
    // Death by a signal counts as a failure as well as a nonzero status.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed\n", argv[0]);
        std::exit(1);
    }
    return std::chrono::duration<double, std::milli>(elapsed).count();
}

double median(std::vector<double> values)
{
    if (values.empty())
        return std::numeric_limits<double>::quiet_NaN();
    // nth_element reorders the values, hence the copy taken as parameter. For 4, 1, 3, 2 the
    // middle is index 2, which gives 3.
    const auto middle = values.begin() + std::ptrdiff_t(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

long statusKilobytes(const std::string &field, std::optional<pid_t> pid)
{
    std::ifstream status("/proc/" + (pid ? std::to_string(*pid) : std::string("self")) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        // The colon makes the whole name match, not just its beginning. stol skips the blanks
        // before the number and stops at the unit.
        if (line.rfind(field + ":", 0) == 0)
            return std::stol(line.substr(field.size() + 1));
    }
    return -1;
}

void resetPeakMemory()
{
    // On Linux, writing 5 here resets the peak resident size. The temporary stream is flushed and
    // closed at the end of the statement.
    std::ofstream("/proc/self/clear_refs") << "5";
}

double processCpuSeconds()
{
    // Covers all threads of this process but not its children, so programs started by timedRun()
    // are not in it. 2 s and 500,000 µs make 2.5.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
         + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

} // namespace bench
