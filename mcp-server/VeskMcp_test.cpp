// vesk-mcp as agents run it: a child process on a test library.

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <thread>
#include <tuple>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Platform/ChildProcess.h"
#include "testing/LibraryFixture.h"
#include "testing/Subprocess.h"
#include "testing/TemporaryFolder.h"
#include "testing/TestEnvironment.h"

namespace vesk::mcp {
namespace {

// Each test starts the server as a child process on a temporary home folder and judges it by its
// output, its errors and its exit status. The fixture supplies the environment and, when a test
// asks for it, a library with one recording, which has to exist before the child starts because
// the server opens it first. Simple exchanges hand over the input in one go and read the answers
// after the end; the memory and processor time tests talk to a live child and take its figures
// from /proc. Answers are checked by position, so their order counts.
const std::string itemId = "5e1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";

class VeskMcp : public ::testing::Test {
protected:
    std::filesystem::path libraryFile() const { return home.path() / "data" / "Vesk" / "vesk.sqlite"; }
    std::map<std::string, std::string> environment() const
    {
        // Both variables point into the temporary folder, so the server never opens the library of
        // whoever runs the tests.
        return {{"HOME", home.path().string()}, {"XDG_DATA_HOME", (home.path() / "data").string()}};
    }
    void makeLibrary()
    {
        // SQLite creates a missing file but not the folders above it.
        std::filesystem::create_directories(libraryFile().parent_path());
        testing::LibraryFixture library(libraryFile());
        library.add(testing::LibraryFixture::item(itemId, MediaKind::recording, 1'780'000'000));
        // The word "budget" in this transcript is what the search request in a later test has to
        // find.
        library.addTranscript(itemId, "base", "en", "budget review", {{0, 1500, "the budget review", 0}});
    }

    testing::TemporaryFolder home;
};

TEST_F(VeskMcp, WithoutALibraryItSaysSoAndEndsWithStatusThree)
{
    // A valid ping waits on the input, yet the output must stay empty: the library is opened
    // before any line is read.
    const auto result = testing::runProcess(testing::environmentPath("VESK_MCP"), {}, environment(),
                                            R"({"jsonrpc":"2.0","id":0,"method":"ping"})"
                                            "\n");
    EXPECT_EQ(result.exitStatus, 3);
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_EQ(result.standardError, "vesk-mcp: failed to open database: Vesk database not found at " +
                                        libraryFile().string() + ". Open Vesk at least once to create it.\n");
    // A failed start must not leave an empty library behind, which the next start would take for a
    // real one. The recordings folder does appear, even on this path.
    EXPECT_FALSE(std::filesystem::exists(libraryFile()));
    EXPECT_TRUE(std::filesystem::is_directory(libraryFile().parent_path() / "recordings"));
}

TEST_F(VeskMcp, AFileThatIsNotALibraryEndsItWithStatusThree)
{
    std::filesystem::create_directories(libraryFile().parent_path());
    // 4096 bytes without the SQLite header. An empty file would not do, since SQLite accepts one
    // as an empty database. The temporary stream closes at the end of this statement, so the bytes
    // are on file before the server starts.
    std::ofstream(libraryFile()) << std::string(4096, 'v');
    const auto result = testing::runProcess(testing::environmentPath("VESK_MCP"), {}, environment());
    EXPECT_EQ(result.exitStatus, 3);
    // Searching backwards from position 0 can match only at the start, so this tests the prefix
    // and leaves the rest of the message open.
    EXPECT_EQ(result.standardError.rfind("vesk-mcp: failed to open database: ", 0), 0u) << result.standardError;
}

TEST_F(VeskMcp, AnswersEachRequestOnItsOwnLineAndEndsWithItsInput)
{
    makeLibrary();
    // Six lines go in and five answers come out, because the notification has no id and gets none.
    // In the fifth line, 0xC3 opens a two-byte UTF-8 sequence that 0x28 cannot continue; that line
    // is an ordinary literal because a raw one would keep the escapes as text.
    const std::string input = R"({"jsonrpc":"2.0","id":"x-1","method":"resources/list"})"
                              "\n"
                              R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})"
                              "\n"
                              R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
                              "\n"
                              "this is not json\n"
                              "{\"jsonrpc\":\"2.0\",\"id\":5,\"method\":\"tools/call\",\"params\":{\"name\":\"search\","
                              "\"arguments\":{\"query\":\"\xc3\x28\"}}}\n"
                              R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"search","arguments":{"query":"budget"}}})"
                              "\n";
    const auto result = testing::runProcess(testing::environmentPath("VESK_MCP"), {}, environment(), input);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.standardError, "");

    std::vector<nlohmann::json> answers;
    std::istringstream lines(result.standardOutput);
    // Parsing line by line also proves the framing: an answer spread over two lines would make the
    // parser throw.
    for (std::string line; std::getline(lines, line);)
        answers.push_back(nlohmann::json::parse(line));
    // The checks below index into the list, so a wrong count has to stop the test here.
    ASSERT_EQ(answers.size(), 5u) << result.standardOutput;
    EXPECT_EQ(answers[0]["id"], "x-1");
    EXPECT_EQ(answers[0]["error"]["code"], -32601);
    EXPECT_EQ(answers[1]["result"]["protocolVersion"], "2025-06-18");
    EXPECT_EQ(answers[2]["error"]["code"], -32700);
    // The id of a line that cannot be parsed is unknown, and JSON-RPC then asks for null.
    EXPECT_EQ(answers[2]["id"], nullptr);
    EXPECT_EQ(answers[3]["error"]["code"], -32700) << "invalid UTF-8 is refused, never a crash";
    EXPECT_EQ(answers[4]["result"]["isError"], false);
    // The tool's payload is JSON carried as a string inside the answer, so it needs a second
    // parse.
    EXPECT_EQ(nlohmann::json::parse(answers[4]["result"]["content"][0]["text"].get<std::string>())["hits"][0]["media_item_id"],
              itemId);
}

TEST_F(VeskMcp, ALineNestedAMillionLevelsDeepIsRefusedAndTheNextOneServed)
{
    makeLibrary();
    // The brackets balance and the line is about 2,000,000 bytes, under the limit of 4,194,304, so
    // only its depth can get it refused. Code that recursed once per level could exhaust the stack
    // and take the next request down with it.
    const std::string input = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"search","arguments":)" +
                              std::string(1'000'000, '[') + std::string(1'000'000, ']') + "}}\n" +
                              R"({"jsonrpc":"2.0","id":2,"method":"ping"})" + "\n";
    const auto result = testing::runProcess(testing::environmentPath("VESK_MCP"), {}, environment(), input);
    EXPECT_EQ(result.exitStatus, 0);
    std::vector<nlohmann::json> answers;
    std::istringstream lines(result.standardOutput);
    for (std::string line; std::getline(lines, line);)
        answers.push_back(nlohmann::json::parse(line));
    ASSERT_EQ(answers.size(), 2u) << result.standardOutput;
    EXPECT_EQ(answers[0]["error"]["code"], -32700);
    EXPECT_EQ(answers[1]["id"], 2);
    EXPECT_EQ(answers[1]["result"], nlohmann::json::object());
}

TEST_F(VeskMcp, ALibraryHeldByAnotherProgramAtStartIsWaitedFor)
{
    makeLibrary();
    testing::LibraryHeldElsewhere holder(libraryFile());
    // The release needs its own thread because runProcess blocks this one until the server has
    // ended. One second is well within the 5000 ms of Database::busyTimeout.
    std::thread release([&holder] {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        holder.release();
    });
    const auto result = testing::runProcess(testing::environmentPath("VESK_MCP"), {}, environment(),
                                            R"({"jsonrpc":"2.0","id":0,"method":"ping"})"
                                            "\n");
    release.join();
    EXPECT_EQ(result.exitStatus, 0) << result.standardError;
    // Compared byte for byte, so key order matters: nlohmann::json writes keys alphabetically,
    // "id" before "jsonrpc" before "result".
    EXPECT_EQ(result.standardOutput, R"({"id":0,"jsonrpc":"2.0","result":{}})"
                                     "\n");
}

/// The most memory the process has held so far, in kilobytes (its peak resident set).
long peakKilobytes(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        // For "VmHWM:   5120 kB", dropping six characters leaves the padded number; stol skips the
        // blanks and stops at the unit, giving 5120.
        if (line.starts_with("VmHWM:"))
            return std::stol(line.substr(6));
    }
    return -1;
}

TEST_F(VeskMcp, ALineOverTheLimitIsRefusedWithoutBeingHeldAndTheNextOneServed)
{
    makeLibrary();
    const std::string ping = R"({"jsonrpc":"2.0","id":2,"method":"ping"})" "\n";
    // A well-formed ping with 10,485,760 bytes of padding, so its length is the only reason to
    // refuse it.
    const std::string longLine = R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"x":")" +
                                 std::string(10 * 1024 * 1024, 'x') + "\"}}\n";
    // The answers to `input`, and the server's peak memory once it has given them.
    const auto serve = [&](const std::string &input, std::size_t answerCount) {
        ChildProcess server(testing::environmentPath("VESK_MCP"), {}, {.pipeInput = true, .environment = environment()});
        server.write(input);
        server.readOutputs(ChildProcess::Clock::now() + std::chrono::seconds(30), [&](std::string_view out) {
            return std::size_t(std::count(out.begin(), out.end(), '\n')) >= answerCount;
        });
        // Read while the server still waits for input, since a process that has ended no longer
        // reports this figure.
        const long peak = peakKilobytes(server.pid());
        server.closeInput();
        EXPECT_EQ(server.wait(std::chrono::seconds(5)), 0);
        std::vector<nlohmann::json> answers;
        std::istringstream lines(server.standardOutput());
        for (std::string line; std::getline(lines, line);)
            answers.push_back(nlohmann::json::parse(line));
        return std::pair(answers, peak);
    };

    // The run with a ping alone measures what the server needs anyway, so that the difference
    // shows the cost of the long line.
    const auto [alone, quietPeak] = serve(ping, 1);
    const auto [answers, peak] = serve(longLine + ping, 2);
    ASSERT_EQ(answers.size(), 2u);
    // The id is null although the line holds 1, because a line over the limit is never parsed.
    EXPECT_EQ(answers[0]["id"], nullptr);
    EXPECT_EQ(answers[0]["error"]["code"], -32600);
    EXPECT_EQ(answers[0]["error"]["message"], "Invalid Request: a message may be at most 4194304 bytes");
    EXPECT_EQ(answers[1]["id"], 2);
    EXPECT_EQ(answers[1]["result"], nlohmann::json::object());
    // At most the limit's worth of the line is ever held, never the line.
    std::cout << "peak memory: " << quietPeak << " kB serving a ping, " << peak << " kB with a 10 MB line first\n";
    // 6144 kB leaves 2048 kB of slack above the 4096 kB limit, while keeping the whole line would
    // take at least 10,240 kB.
    EXPECT_LT(peak - quietPeak, 6 * 1024) << quietPeak << " kB without the long line";
}

/// The processor time the process has used so far (it may have ended, not yet reaped).
std::chrono::milliseconds processorTime(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The fields after the program's name, which is in parentheses; user and system time are
    // the 12th and 13th of them.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    long ticks = 0;
    for (int index = 1; index <= 13 && fields >> field; ++index) {
        if (index >= 12)
            ticks += std::stol(field);
    }
    // Multiplying first keeps the fraction: at 100 ticks a second, 25 ticks give 250 ms, where
    // dividing first would give 0.
    return std::chrono::milliseconds(ticks * 1000 / sysconf(_SC_CLK_TCK));
}

// Messages of 4 MB made of the smallest values, which a reader that scans a container again at
// each of its ends takes hours over, and nestings far beyond the depth any request needs: each
// is answered within two seconds of the server's time (the wall clock of a busy machine may
// give it less of its own), and the request after it too.
TEST_F(VeskMcp, MessagesOfManySmallValuesAreAnsweredAtOnce)
{
    makeLibrary();
    // Just under the 4,194,304 byte limit, so the messages reach the parser instead of being
    // refused for their length.
    constexpr std::size_t size = 4'000'000;
    const auto repeated = [](std::string head, const std::string &element, const std::string &tail) {
        // Stops before an element would bring the total to the size, so the finished message stays
        // below it.
        while (head.size() + element.size() + tail.size() < size)
            head += element;
        return head + tail;
    };
    const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping","params":)";
    const auto nested = [&ping](const std::string &open, const char *inner, char close) {
        // Each level costs its opening text plus one closing character. With the 49 bytes of the
        // ping head, "[" gives 3,999,951 / 2 = 1,999,975 levels and the four-character object
        // opening 799,990.
        const std::size_t levels = (size - ping.size()) / (open.size() + 1);
        std::string text = ping;
        for (std::size_t level = 0; level < levels; ++level)
            text += open;
        return text + inner + std::string(levels, close) + "}";
    };
    const auto members = [&ping] {
        std::string text = ping + R"({"x":{"0":{})";
        // Counting up makes every key distinct, so the object really grows with each member; "0"
        // is already in the head.
        for (std::size_t index = 1; text.size() < size; ++index)
            text += ",\"" + std::to_string(index) + "\":{}";
        return text + "}}}";
    };
    // The last column is the id expected back: 1 for a message that is served, null for one
    // refused for its depth.
    const std::vector<std::tuple<const char *, std::string, nlohmann::json>> rows = {
        {"an array of {}", repeated(ping + R"({"x":[{})", ",{}", "]}}"), 1},
        {"an array of []", repeated(ping + R"({"x":[[])", ",[]", "]}}"), 1},
        {"members holding {}", members(), 1},
        {"nested {}", nested(R"({"":)", "{}", '}'), nullptr},
        {"nested []", nested("[", "", ']'), nullptr},
    };
    const auto lines = [](std::size_t count) {
        return [count](std::string_view out) { return std::size_t(std::count(out.begin(), out.end(), '\n')) >= count; };
    };
    for (const auto &[name, message, id] : rows) {
        SCOPED_TRACE(name);
        ChildProcess server(testing::environmentPath("VESK_MCP"), {}, {.pipeInput = true, .environment = environment()});
        // Once this ping is answered, starting up and opening the library are over and stay out of
        // the measured time.
        server.write(R"({"jsonrpc":"2.0","id":0,"method":"ping"})" "\n");
        ASSERT_EQ(server.readOutputs(ChildProcess::Clock::now() + std::chrono::seconds(30), lines(1)),
                  ChildProcess::ReadEnd::enough);
        const auto start = ChildProcess::Clock::now();
        const std::chrono::milliseconds startTime = processorTime(server.pid());
        server.feedInput(message + "\n" + R"({"jsonrpc":"2.0","id":2,"method":"ping"})" + "\n");
        // Three lines, because the count includes the answer to the first ping.
        const ChildProcess::ReadEnd end = server.readOutputs(start + std::chrono::seconds(30), lines(3));
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(ChildProcess::Clock::now() - start);
        // Has to come before wait(), which reaps the process and with it the /proc entry.
        const std::chrono::milliseconds used = processorTime(server.pid()) - startTime;
        std::cout << name << ": " << message.size() << " bytes answered in " << took.count() << " ms, "
                  << used.count() << " ms of processor time\n";
        EXPECT_EQ(end, ChildProcess::ReadEnd::enough) << took.count() << " ms";
        EXPECT_LT(used, std::chrono::seconds(2));
        EXPECT_EQ(server.wait(std::chrono::seconds(5)), 0);
        std::vector<nlohmann::json> answers;
        std::istringstream output(server.standardOutput());
        for (std::string line; std::getline(output, line);)
            answers.push_back(nlohmann::json::parse(line));
        ASSERT_EQ(answers.size(), 3u) << server.standardOutput();
        EXPECT_EQ(answers[1]["id"], id);
        EXPECT_EQ(answers[1].contains("result"), id != nullptr) << answers[1];
        EXPECT_EQ(answers[2]["id"], 2);
        EXPECT_EQ(answers[2]["result"], nlohmann::json::object());
    }
}

TEST_F(VeskMcp, TheOfficialSdkClientCanUseEveryTool)
{
    makeLibrary();
    const std::string client = testing::environmentPath("VESK_MCP_CLIENT_DIR") + "/sdk-client.mjs";
    // env finds node on the search path, and the item's id tells the client which recording the
    // library holds.
    const auto result = testing::runProcess("/usr/bin/env", {"node", client, testing::environmentPath("VESK_MCP"), itemId},
                                            environment());
    EXPECT_EQ(result.exitStatus, 0) << result.standardOutput << result.standardError;
    // Checked besides the status, so that a script ending early with 0 does not pass.
    EXPECT_NE(result.standardOutput.find("all checks passed"), std::string::npos);
}

} // namespace
} // namespace vesk::mcp
