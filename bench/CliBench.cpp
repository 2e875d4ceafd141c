// End-to-end timing of the command-line tool on a generated library of 1,000,000 transcript
// segments: `vesk search WORD --json` against the sqlite3 shell running the same query on the
// same file, and `vesk list`. Run by hand:
//   vesk_cli_bench [folder]   (the library is generated into the folder, by default
//   ~/.cache/vesk-bench/cli, and kept there for the next run)

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "companion/SearchQuery.h"

namespace {

namespace fs = std::filesystem;

constexpr int runs = 41;

using bench::wordEverywhere;
using bench::wordOften;
using bench::wordRarely;

/// The tool's search statement with the word and the default limit written in.
std::string searchSql(const std::string &word)
{
    std::string sql(vesk::companion::searchStatement);
    sql.replace(sql.find("MATCH ?"), 7, "MATCH '" + word + "'");
    sql.replace(sql.find("LIMIT ?"), 7, "LIMIT 20");
    return sql;
}

struct Timing {
    double median = 0;
    double minimum = 0;
};

/// Runs the commands in turn, `runs` rounds after one warm-up round (the machine's load then
/// falls on both alike), and gives the times of each.
std::vector<Timing> compare(const std::vector<std::vector<std::string>> &commands, const fs::path &home)
{
    std::vector<std::vector<double>> times(commands.size());
    for (const auto &command : commands)
        bench::timedRun(command, home);
    for (int run = 0; run < runs; ++run) {
        for (std::size_t index = 0; index < commands.size(); ++index)
            times[index].push_back(bench::timedRun(commands[index], home));
    }
    std::vector<Timing> result;
    for (const auto &series : times)
        result.push_back({bench::median(series), *std::min_element(series.begin(), series.end())});
    return result;
}

} // namespace

int main(int argc, char **argv)
{
    const fs::path home = argc > 1 ? fs::path(argv[1]) : bench::cacheFolder("cli");
    const fs::path database = bench::libraryDatabase(home);
    const std::string cli = bench::buildTreeFile("bin/vesk-cli").string();
    if (!fs::exists(database))
        bench::generateLibrary(database);

    std::printf("%d runs each, milliseconds: median (minimum)\n", runs);
    for (const char *word : {wordRarely, wordOften, wordEverywhere}) {
        const auto timings = compare({{cli, "search", word, "--json"},
                                      {"sqlite3", "-readonly", "-json", database.string(), searchSql(word)}},
                                     home);
        std::printf("search %-11s vesk %7.2f (%7.2f)   sqlite3 %7.2f (%7.2f)   ratio %.2f (%.2f)\n", word,
                    timings[0].median, timings[0].minimum, timings[1].median, timings[1].minimum,
                    timings[0].median / timings[1].median, timings[0].minimum / timings[1].minimum);
    }
    const auto lists = compare({{cli, "list"}, {cli, "list", "--json"}}, home);
    std::printf("list               vesk %7.2f (%7.2f)\n", lists[0].median, lists[0].minimum);
    std::printf("list --json        vesk %7.2f (%7.2f)\n", lists[1].median, lists[1].minimum);
    return 0;
}
