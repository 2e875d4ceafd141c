// The programs that open the library, started together as a user's terminal, an agent and the
// application start them, on a library whose write-ahead log an application that was killed
// left behind: each must open it and answer, whoever opens it first.

#include <array>
#include <chrono>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>

#include <gtest/gtest.h>

#include "Platform/ChildProcess.h"
#include "testing/TemporaryFolder.h"
#include "testing/TestEnvironment.h"

namespace vesk::companion {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Every round repeats the race on a fresh copy of the same files. With eight starts per round this
// makes 240 processes in all.
constexpr int rounds = 30;
// The log and its index travel with the database. Frames in the log may not have reached the main
// file yet, so a copy of the database alone would be a different, older library.
const std::array<const char *, 3> libraryFiles = {"vesk.sqlite", "vesk.sqlite-wal", "vesk.sqlite-shm"};

// The child is held by pointer, so the vector of starts can grow without moving a running child;
// only the pointer moves.
struct Start {
    std::string row;
    std::unique_ptr<ChildProcess> child;
};

/// Whether a finished start did its work; the reason when it did not.
std::optional<std::string> failure(const std::string &row, int status, const std::string &out, const std::string &err)
{
    // A row without a branch below, such as "application open", is judged by its exit status
    // alone. The others must also show in their output that they read something.
    bool answered = status == 0;
    if (row == "vesk list")
        answered = answered && out.starts_with("ID ");
    else if (row == "vesk search")
        answered = answered && out.find("budget") != std::string::npos;
    else if (row == "vesk-mcp")
        answered = answered && out.find("\"id\":2,\"jsonrpc\":\"2.0\",\"result\":{\"content\"") != std::string::npos &&
                   out.find("\"isError\":false") != std::string::npos;
    if (answered)
        return std::nullopt;
    // Standard error is kept whole, while standard output is cut to 300 characters so that a long
    // listing does not flood the report.
    return "status " + std::to_string(status) + ": " + err + out.substr(0, 300);
}

class SideBySideStarts : public ::testing::Test {
protected:
    // The probe leaves its log once for the whole suite, and the checks below make sure there is
    // really something to recover. A log of 3,296,000 bytes (800 × 4120) or less stops the suite
    // here, because the rounds would otherwise pass without testing anything.
    static void SetUpTestSuite()
    {
        leftBehind = std::make_unique<testing::TemporaryFolder>();
        const auto made = runChild(testing::environmentPath("VESK_LIBRARY_PROBE"),
                                   {"leave-log", (leftBehind->path() / "vesk.sqlite").string()}, 60s);
        ASSERT_EQ(made.exitStatus, 0) << made.standardError;
        const auto log = fs::file_size(leftBehind->path() / "vesk.sqlite-wal");
        ASSERT_GT(log, 800u * 4120u) << "the log holds too few frames";
        ASSERT_TRUE(fs::exists(leftBehind->path() / "vesk.sqlite-shm"));
    }
    static void TearDownTestSuite() { leftBehind.reset(); }

    /// A home whose library is a copy of the files the killed application left behind.
    static void copyLibraryTo(const fs::path &storageRoot)
    {
        fs::create_directories(storageRoot);
        // copy_file throws when the target exists, so each call needs a storage root that has no
        // library yet.
        for (const char *name : libraryFiles)
            fs::copy_file(leftBehind->path() / name, storageRoot / name);
    }

    // The originals, shared by the suite. The companion programs are only ever given copies, since
    // opening a library may change its log.
    static inline std::unique_ptr<testing::TemporaryFolder> leftBehind;
};

TEST_F(SideBySideStarts, EveryProgramOpensALibraryWithALeftoverLog)
{
    const fs::path cli = testing::environmentPath("VESK_CLI");
    const fs::path mcp = testing::environmentPath("VESK_MCP");
    const fs::path probe = testing::environmentPath("VESK_LIBRARY_PROBE");
    // Two JSON-RPC messages, one per line. The answer to the second, id 2, is the one that
    // failure() looks for.
    const std::string requests =
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})"
        "\n"
        R"({"jsonrpc":"2.0","id":2,"method":"tools/call",)"
        R"("params":{"name":"search","arguments":{"query":"budget","limit":1}}})"
        "\n";

    std::map<std::string, std::pair<int, int>> table; // row: failures, runs
    std::map<std::string, std::string> firstFailure;
    for (int round = 0; round < rounds; ++round) {
        // Declared before the starts, so the children are destroyed before the folder they work
        // in.
        testing::TemporaryFolder home;
        const fs::path storageRoot = home.path() / "data" / "Vesk";
        copyLibraryTo(storageRoot);
        const ChildProcess::Options options{
            .environment = {{"HOME", home.path().string()}, {"XDG_DATA_HOME", (home.path() / "data").string()}}};
        // Only the MCP server reads requests, so only it gets a pipe for its input.
        ChildProcess::Options mcpOptions = options;
        mcpOptions.pipeInput = true;

        std::vector<Start> starts;
        // Starting does not wait for the child. All eight are launched before the first one is
        // collected, which is what makes them overlap.
        const auto start = [&](const char *row, const fs::path &program, std::vector<std::string> arguments,
                               const ChildProcess::Options &with) {
            starts.push_back({row, std::make_unique<ChildProcess>(program, arguments, with)});
        };
        for (int i = 0; i < 3; ++i)
            start("vesk list", cli, {"list", "--limit", "1"}, options);
        for (int i = 0; i < 3; ++i)
            start("vesk search", cli, {"search", "budget", "--limit", "1"}, options);
        start("vesk-mcp", mcp, {}, mcpOptions);
        starts.back().child->feedInput(requests);
        start("application open", probe, {"open", (storageRoot / "vesk.sqlite").string()}, options);

        for (auto &[row, child] : starts) {
            // Output is collected before the wait, as a child stuck on a full pipe would not exit.
            // The 30 seconds count anew for each child.
            child->readOutputs(ChildProcess::Clock::now() + 30s);
            const int status = child->wait(1s);
            // A row seen for the first time starts at zero failures and zero runs. Starts of the
            // same kind share a row, so "vesk list" ends at 90 runs and "vesk-mcp" at 30.
            auto &[failures, runs] = table[row];
            ++runs;
            if (const auto reason = failure(row, status, child->standardOutput(), child->standardError())) {
                ++failures;
                // try_emplace leaves an existing entry alone, so the earliest reason is the one
                // kept.
                firstFailure.try_emplace(row, *reason);
            }
        }
    }

    // Nothing is asserted until all rounds are over, so the report shows how often each program
    // failed and not just that one did.
    std::ostringstream report;
    for (const auto &[row, counts] : table)
        report << row << ": " << counts.first << " of " << counts.second << " failed\n";
    for (const auto &[row, reason] : firstFailure)
        report << row << ", first failure: " << reason << "\n";
    std::cout << report.str();
    for (const auto &[row, counts] : table)
        EXPECT_EQ(counts.first, 0) << report.str();
}

} // namespace
} // namespace vesk::companion
