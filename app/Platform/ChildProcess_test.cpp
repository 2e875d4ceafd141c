/*
 * Runs real programs, mostly /bin/sh scripts, to check how ChildProcess and runChild() deal with
 * pipes, time limits, failed starts and signals. Tests of a whole run go through runShell() or
 * runChild() and inspect the ChildResult; those that need control between the steps hold a
 * ChildProcess themselves. Scripts that would sleep for 30 seconds are paired with bounds of 5
 * seconds, so a missed limit fails the test.
 */
#include "Platform/ChildProcess.h"

#include <csignal>
#include <fstream>
#include <system_error>

#include <gtest/gtest.h>

#include "testing/TemporaryFolder.h"

namespace vesk {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::filesystem::path shell = "/bin/sh";

ChildResult runShell(const std::string &script, std::chrono::milliseconds limit = 10s,
                     const ChildProcess::Options &options = {}, std::string_view input = {})
{
    return runChild(shell, {"-c", script}, limit, options, input);
}

TEST(ChildProcess, CollectsBothOutputsWholeWhateverTheirSizeAndOrder)
{
    // Either output alone is larger than a pipe holds: reading one after the other would stall.
    const auto result = runShell("head -c 300000 /dev/zero >&2; head -c 200000 /dev/zero; echo end; exit 7");
    EXPECT_EQ(result.exitStatus, 7);
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.standardError.size(), 300000u);
    // 200000 zero bytes plus the four of "end" and its newline.
    EXPECT_EQ(result.standardOutput.size(), 200004u);
    EXPECT_EQ(result.standardOutput.substr(200000), "end\n");
}

TEST(ChildProcess, FeedsInputWhileTheOutputIsRead)
{
    // 1 MiB, more than a pipe holds by default. cat writes while it reads, so writing all the
    // input before reading any output would leave both sides blocked.
    const std::string input(1 << 20, 'x');
    const auto result = runChild("/bin/cat", {}, 10s, {}, input);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.standardOutput, input);
}

TEST(ChildProcess, WithoutInputTheChildReadsAnEmptyInput)
{
    // cat returns only at the end of its input; without one the echo would not run before the time
    // limit.
    const auto result = runShell("cat; echo read-to-the-end");
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.standardOutput, "read-to-the-end\n");
}

TEST(ChildProcess, SetsAndRemovesEnvironmentVariables)
{
    ::setenv("VESK_CHILD_KEPT", "kept", 1);
    ::setenv("VESK_CHILD_GONE", "here", 1);
    // The form with "-" and no colon prints "unset" only for a variable that does not exist, so
    // one left behind with an empty value would fail the test.
    const auto result = runShell(R"(echo "$VESK_CHILD_KEPT|$VESK_CHILD_SET|${VESK_CHILD_GONE-unset}")", 10s,
                                 {.environment = {{"VESK_CHILD_SET", "set"}, {"VESK_CHILD_GONE", ""}}});
    EXPECT_EQ(result.standardOutput, "kept|set|unset\n");
}

TEST(ChildProcess, AChildPastItsTimeLimitIsTerminatedOrKilled)
{
    struct Case {
        const char *script;
        int status;
    };
    // exec puts sleep in the shell's place, so the signal reaches it directly, and an ignored TERM
    // stays ignored across exec. The first case ends with 143. The second outlasts the extra
    // second and ends with 137. In the third, reading ends early, so wait() kills with no SIGTERM
    // before it.
    for (const Case &c : {Case{"exec sleep 30", 128 + SIGTERM}, Case{"trap '' TERM; exec sleep 30", 128 + SIGKILL},
                          // Outputs closed, but the child goes on running.
                          Case{"exec sleep 30 >/dev/null 2>&1", 128 + SIGKILL}}) {
        const auto started = Clock::now();
        const auto result = runShell(c.script, 300ms);
        EXPECT_TRUE(result.timedOut) << c.script;
        EXPECT_EQ(result.exitStatus, c.status) << c.script;
        EXPECT_LT(Clock::now() - started, 5s) << c.script;
    }
}

TEST(ChildProcess, SaysWhyAProgramCannotStart)
{
    testing::TemporaryFolder folder;
    const auto notExecutable = folder.path() / "script";
    // The temporary stream closes the file at the end of this statement. The file gets no execute
    // permission, which is what the second case relies on.
    std::ofstream(notExecutable) << "#!/bin/sh\n";
    struct Case {
        std::filesystem::path program;
        std::errc reason;
    };
    for (const Case &c : {Case{folder.path() / "missing", std::errc::no_such_file_or_directory},
                          Case{notExecutable, std::errc::permission_denied}}) {
        try {
            ChildProcess child(c.program, {});
            ADD_FAILURE() << c.program << " started";
        } catch (const std::system_error &error) {
            EXPECT_EQ(error.code(), std::make_error_code(c.reason)) << c.program;
        }
    }
}

TEST(ChildProcess, WritingToAChildThatHasEndedFailsInsteadOfEndingThisProcess)
{
    ChildProcess child(shell, {"-c", "exit 0"}, {.pipeInput = true});
    // Waiting first makes sure that the child's read end is gone, so the write cannot slip into
    // the pipe's buffer and succeed.
    EXPECT_EQ(child.wait(), 0);
    try {
        child.write("too late\n");
        ADD_FAILURE() << "the write succeeded";
    } catch (const std::system_error &error) {
        EXPECT_EQ(error.code(), std::make_error_code(std::errc::broken_pipe));
    }
    // Reaped: no signal goes to the pid any more.
    child.terminate();
    EXPECT_FALSE(child.isRunning());
}

TEST(ChildProcess, ReadingStopsAsSoonAsTheOutputSuffices)
{
    // After "one" the condition sees a single newline and reading goes on. The second printf
    // delivers two lines together, so "three" is collected as well although two lines suffice.
    ChildProcess child(shell, {"-c", "printf 'one\\n'; sleep 0.1; printf 'two\\nthree\\n'; exec sleep 30"},
                       {.pipeInput = true});
    const auto twoLines = [](std::string_view text) { return std::count(text.begin(), text.end(), '\n') >= 2; };
    const auto started = Clock::now();
    EXPECT_EQ(child.readOutputs(started + 10s, twoLines), ChildProcess::ReadEnd::enough);
    EXPECT_EQ(child.standardOutput(), "one\ntwo\nthree\n");
    EXPECT_LT(Clock::now() - started, 5s);
    EXPECT_TRUE(child.isRunning());

    // Past the deadline reading stops with what came; the child is still there to end.
    EXPECT_EQ(child.readOutputs(Clock::now() + 100ms), ChildProcess::ReadEnd::deadline);
    child.terminate();
    EXPECT_EQ(child.wait(1s), 128 + SIGTERM);
}

TEST(ChildProcess, ChildrenStartWithDefaultSignalHandling)
{
    // This process ignores SIGPIPE; a child that inherited that would see write errors where
    // a reader went away ("yes: standard output: Broken pipe") instead of ending quietly.
    ChildProcess warmUp(shell, {"-c", "exit 0"});
    // By now SIGPIPE is ignored in this process, even if this test runs alone.
    EXPECT_EQ(warmUp.wait(), 0);
    // head leaves after 10 bytes and SIGPIPE ends yes. The shell reports the status of the last
    // command in the pipeline, head's 0.
    const auto result = runShell("yes | head -c 10 >/dev/null");
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.standardError, "");
}

} // namespace
} // namespace vesk
