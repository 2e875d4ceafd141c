// The library store on a generated library of 1,000,000 transcript segments (and 10,000 imports
// beside them): saving a transcript of 2,400 segments, the first delivery of the list
// observation over the 10,000 imports, and the full-text search joined to its items in process
// against the same SQL in the sqlite3 shell, timed by the shell itself. Run by hand:
//   vesk_store_bench [benchmark flags] [folder]
// (the library is generated into the folder, by default ~/.cache/vesk-bench/store, and kept
// there for the next run)

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "Database/DatabaseManager.h"
#include "Database/MediaRepository.h"
#include "bench/BenchSupport.h"
#include "companion/SearchQuery.h"
#include "testing/TemporaryFolder.h"

namespace {

namespace fs = std::filesystem;

constexpr int importCount = 10'000;
constexpr int savedSegments = 2'400;
constexpr int shellRuns = 50;

const char *const searchWords[] = {bench::wordRarely, bench::wordOften, bench::wordEverywhere};

fs::path databaseFile;
std::unique_ptr<vesk::DatabaseManager> manager;
std::unique_ptr<vesk::MediaRepository> repository;

const vesk::db::Executor inPlace = [](std::function<void()> work) { work(); };

/// The generated library plus 10,000 imports, each with a transcript header, for the list.
void prepareLibrary(const fs::path &folder)
{
    databaseFile = bench::libraryDatabase(folder);
    if (!fs::exists(databaseFile))
        bench::generateLibrary(databaseFile);
    manager = std::make_unique<vesk::DatabaseManager>(databaseFile);
    repository = std::make_unique<vesk::MediaRepository>(manager->dbQueue());
    if (manager->dbQueue()->read([](vesk::db::Connection &connection) {
            auto count = connection.prepare("SELECT count(*) FROM media_item WHERE kind = 'import'");
            count.step();
            return count.row().int64(0);
        }) > 0)
        return;
    std::printf("adding %d imports\n", importCount);
    manager->dbQueue()->write([](vesk::db::Connection &connection) {
        auto item = connection.prepare("INSERT INTO media_item (id, kind, created_at, title, audio_rel_path, "
                                       "audio_size_bytes, duration_ms, original_filename) "
                                       "VALUES (?, 'import', ?, ?, ?, 1000000, 600000, ?)");
        auto transcript = connection.prepare("INSERT INTO transcript (media_item_id, model, language, created_at, "
                                             "plain_text) VALUES (?, 'base', 'en', ?, 'text')");
        for (int index = 0; index < importCount; ++index) {
            char id[40];
            std::snprintf(id, sizeof id, "%08x-1111-4000-8000-%012d", index * 2654435761U, index);
            const double createdAt = 1.6e9 + index * 600.0;
            const std::string name = "Talk " + std::to_string(index) + ".mp3";
            item.bindAll(id, createdAt, "Import " + std::to_string(index),
                         "imports/" + std::string(id) + "/" + name, name);
            item.run();
            item.reset();
            transcript.bindAll(id, createdAt);
            transcript.run();
            transcript.reset();
        }
    });
}

vesk::Transcript transcriptOf(int segmentCount)
{
    vesk::Transcript transcript{"base", "en", std::int64_t(segmentCount) * 5000, vesk::now(), {}};
    for (int index = 0; index < segmentCount; ++index)
        transcript.segments.push_back({std::int64_t(index) * 5000, std::int64_t(index) * 5000 + 4800,
                                       "segment " + std::to_string(index) +
                                           " of a long meeting about the budget and the roadmap for next year",
                                       index % 3});
    return transcript;
}

// Replacing the transcript of one item: 2,400 segment rows and full-text rows out, 2,400 in,
// one commit. Target: at most 40 ms.
void saveTranscript(benchmark::State &state)
{
    const auto id = *vesk::Uuid::parse("0badcafe-2222-4000-8000-000000000001");
    if (!repository->mediaItem(id)) {
        vesk::MediaItemRecord record;
        record.id = vesk::MediaRepository::key(id);
        record.kind = vesk::MediaKind::recording;
        record.createdAt = 1.5e9;
        record.audioRelPath = "recordings/store-bench.m4a";
        repository->insertMediaItem(record);
    }
    const auto transcript = transcriptOf(savedSegments);
    repository->saveTranscript(transcript, id); // the later saves replace it
    for (auto _ : state)
        repository->saveTranscript(transcript, id);
    state.SetItemsProcessed(state.iterations() * savedSegments);
}
BENCHMARK(saveTranscript)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// From subscribing to the imports list to holding its first result of 10,000 rows, delivered in
// place. Target: at most 30 ms.
void firstListDelivery(benchmark::State &state)
{
    std::size_t delivered = 0;
    for (auto _ : state) {
        auto observation = repository->mediaItemRows(
            vesk::MediaKind::import, inPlace,
            [&](std::vector<vesk::MediaItemRow> rows) { delivered = rows.size(); },
            [&](const vesk::db::DatabaseError &error) { state.SkipWithError(error.what()); });
        benchmark::DoNotOptimize(delivered);
    }
    if (delivered != importCount)
        state.SkipWithError("the list does not hold the 10,000 imports");
}
BENCHMARK(firstListDelivery)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The full-text search joined to its items, read and decoded in process, as the companion
// programs run it (limit 20).
void searchInProcess(benchmark::State &state)
{
    const std::string word = searchWords[state.range(0)];
    state.SetLabel(word);
    const auto search = [&](vesk::db::Connection &connection) {
        return vesk::companion::searchSegments(connection, word, 20);
    };
    manager->dbQueue()->read(search);
    for (auto _ : state) {
        const auto hits = manager->dbQueue()->read(search);
        benchmark::DoNotOptimize(hits.data());
    }
}
// As many runs as the shell makes, after one that warms the cache as the shell's first does.
BENCHMARK(searchInProcess)->DenseRange(0, 2)->Iterations(shellRuns)->Unit(benchmark::kMillisecond);

/// The times in seconds that the sqlite3 shell's own timer gives for `runs` runs of `sql` in one
/// session, after one run that warms its cache.
std::vector<double> shellTimes(const std::string &sql, int runs)
{
    const vesk::testing::TemporaryFolder scratch;
    const fs::path script = scratch.path() / "search.sql";
    {
        std::ofstream out(script);
        out << ".timer on\n";
        for (int run = 0; run <= runs; ++run)
            out << sql << ";\n";
    }
    const std::string command = "sqlite3 -readonly '" + databaseFile.string() + "' < '" + script.string() + "'";
    FILE *shell = popen(command.c_str(), "r");
    std::vector<double> times;
    char line[4096];
    while (shell && std::fgets(line, sizeof line, shell)) {
        double seconds = 0;
        if (std::sscanf(line, "Run Time: real %lf", &seconds) == 1)
            times.push_back(seconds);
    }
    if (!shell || pclose(shell) != 0 || times.size() != std::size_t(runs) + 1)
        return {};
    times.erase(times.begin());
    return times;
}

// The same statement with the same word and limit in the sqlite3 shell, timed by the shell
// (`.timer on`), so its start-up is not counted. Target: the in-process search takes at most
// 1.2 times this.
void searchInSqliteShell(benchmark::State &state)
{
    const std::string word = searchWords[state.range(0)];
    state.SetLabel(word);
    std::string sql(vesk::companion::searchStatement);
    sql.replace(sql.find("MATCH ?"), 7, "MATCH '" + word + "'");
    sql.replace(sql.find("LIMIT ?"), 7, "LIMIT 20");
    const auto times = shellTimes(sql, shellRuns);
    if (times.empty()) {
        state.SkipWithError("the sqlite3 shell failed");
        return;
    }
    std::size_t run = 0;
    for (auto _ : state)
        state.SetIterationTime(times[run++ % times.size()]);
}
BENCHMARK(searchInSqliteShell)
    ->DenseRange(0, 2)
    ->UseManualTime()
    ->Iterations(shellRuns)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    const fs::path folder = argc > 1 ? fs::path(argv[1]) : bench::cacheFolder("store");
    prepareLibrary(folder);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    repository.reset();
    manager.reset();
    return 0;
}
