// The MCP server on a generated library of 1,000,000 transcript segments: the round trip of a
// search tool call against `vesk search WORD --json` end to end, and the server's resident
// memory over 10,000 calls in one session. Run by hand:
//   vesk_mcp_bench [folder]   (the library is generated into the folder, by default
//   ~/.cache/vesk-bench/cli, and kept there for the next run)

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "bench/BenchSupport.h"

namespace {

namespace fs = std::filesystem;

// Compares the time of a search sent to one long-running server with that of a command started
// afresh for each search, then measures how the server's memory grows. main makes the library if
// it is absent and starts a single Server, whose constructor also performs the handshake. Searches
// go through request, one JSON line out and one line back, strictly in turn. The memory part uses
// the same session, after the timed searches.
constexpr int runs = 41;
constexpr int memoryCalls = 10'000;

/// vesk-mcp as a child process, spoken to line by line.
class Server {
public:
    explicit Server(const fs::path &home)
    {
        // In each pair index 0 is the read end and 1 the write end: the server gets toServer[0] as
        // its input and fromServer[1] as its output, and this process keeps the other two.
        int toServer[2], fromServer[2];
        if (pipe(toServer) != 0 || pipe(fromServer) != 0)
            std::exit(1);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toServer[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, fromServer[1], STDOUT_FILENO);
        // If the server kept a copy of the write end of its own input, it would not see end of
        // file when the destructor closes input_.
        posix_spawn_file_actions_addclose(&actions, toServer[1]);
        posix_spawn_file_actions_addclose(&actions, fromServer[0]);
        const std::string homeSetting = "HOME=" + home.string();
        // The server gets just these two variables and inherits nothing else from the caller's
        // environment.
        char *envp[] = {const_cast<char *>(homeSetting.c_str()), const_cast<char *>("TZ=UTC"), nullptr};
        const std::string program = bench::buildTreeFile("bin/vesk-mcp").string();
        char *argv[] = {const_cast<char *>(program.c_str()), nullptr};
        if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp) != 0)
            std::exit(1);
        posix_spawn_file_actions_destroy(&actions);
        close(toServer[0]);
        // With this copy left open, request would wait forever on a server that had died, instead
        // of reading end of file.
        close(fromServer[1]);
        input_ = fdopen(toServer[1], "w");
        output_ = fdopen(fromServer[0], "r");
        request("initialize", {{"protocolVersion", "2025-11-25"}, {"capabilities", nlohmann::json::object()}});
    }

    ~Server()
    {
        // Closing the input comes first because end of file tells the server to finish; waiting
        // before that would block both processes.
        std::fclose(input_);
        int status = 0;
        waitpid(pid_, &status, 0);
        std::fclose(output_);
    }

    // Takes the next line as the answer without comparing ids, so the server must write exactly
    // one line per request and nothing else to its output. dump() escapes line breaks inside
    // strings, which keeps a request on one line. If the server ends early, the parse throws on
    // the empty or cut text.
    nlohmann::json request(const std::string &method, const nlohmann::json &params)
    {
        const auto line = nlohmann::json{{"jsonrpc", "2.0"}, {"id", ++nextId_}, {"method", method}, {"params", params}}.dump();
        std::fprintf(input_, "%s\n", line.c_str());
        // Without the flush the request could stay in this process's buffer while both sides wait
        // for each other.
        std::fflush(input_);
        std::string answer;
        for (int c; (c = std::fgetc(output_)) != EOF && c != '\n';)
            answer += char(c);
        return nlohmann::json::parse(answer);
    }

    // Returns the milliseconds of the whole round trip, including building the request and parsing
    // the answer. An answer marked as an error ends the program, so its time cannot enter a
    // median.
    double search(const char *word)
    {
        const auto start = std::chrono::steady_clock::now();
        const auto answer = request("tools/call", {{"name", "search"}, {"arguments", {{"query", word}, {"limit", 20}}}});
        const auto elapsed = std::chrono::steady_clock::now() - start;
        if (answer["result"]["isError"] != false) {
            std::fprintf(stderr, "search failed: %s\n", answer.dump().c_str());
            std::exit(1);
        }
        return std::chrono::duration<double, std::milli>(elapsed).count();
    }

    /// Resident memory in KiB.
    long residentKiB() const { return bench::statusKilobytes("VmRSS", pid_); }

private:
    pid_t pid_ = 0;
    FILE *input_ = nullptr;
    FILE *output_ = nullptr;
    int nextId_ = 0;
};

} // namespace

int main(int argc, char **argv)
{
    const fs::path home = argc > 1 ? fs::path(argv[1]) : bench::cacheFolder("cli");
    const std::string cliProgram = bench::buildTreeFile("bin/vesk-cli").string();
    if (!fs::exists(bench::libraryDatabase(home)))
        bench::generateLibrary(bench::libraryDatabase(home));

    Server server(home);
    std::printf("%d runs each, median milliseconds\n", runs);
    for (const char *word : {bench::wordRarely, bench::wordOften, bench::wordEverywhere}) {
        std::vector<double> mcp, cli;
        // One untimed search each way comes first, so the cost of a first access stays out of the
        // medians.
        server.search(word);
        bench::timedRun({cliProgram, "search", word, "--json"}, home);
        // The two ways alternate, so a change in the machine's load falls on both. A ratio below 1
        // means the server is faster: 2 ms against 8 ms prints 0.25.
        for (int run = 0; run < runs; ++run) {
            mcp.push_back(server.search(word));
            cli.push_back(bench::timedRun({cliProgram, "search", word, "--json"}, home));
        }
        std::printf("search %-11s vesk-mcp call %7.2f   vesk-cli %7.2f   ratio %.2f\n", word, bench::median(mcp),
                    bench::median(cli), bench::median(mcp) / bench::median(cli));
    }

    const char *words[] = {bench::wordRarely, bench::wordOften, bench::wordEverywhere};
    // These 300 calls, 100 for each word, let the server's caches and heap fill before the first
    // memory reading, so the growth reflects the later calls.
    for (int call = 0; call < 300; ++call)
        server.search(words[call % 3]);
    const long before = server.residentKiB();
    for (int call = 0; call < memoryCalls; ++call)
        server.search(words[call % 3]);
    const long after = server.residentKiB();
    std::printf("resident memory over %d calls: %ld KiB -> %ld KiB (growth %ld KiB)\n", memoryCalls, before, after,
                after - before);
    return 0;
}
