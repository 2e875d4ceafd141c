#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace vesk {

struct ChildProcessOptions {
    /// A pipe to the child's standard input (write(), closeInput()); else it reads /dev/null.
    bool pipeInput = false;
    /// Variables set in the child's environment, or removed where the value is empty; the rest
    /// is this process's own.
    std::map<std::string, std::string> environment;
};

/// One child process, started with posix_spawn, with pipes from its standard output and
/// standard error and, when asked, to its standard input (otherwise it reads /dev/null). Plain
/// C++ without Qt, so the tests of the companion programs can use it too.
///
/// The pid is signalled only while the child has not been reaped, so a signal can never reach
/// another process that was given the same pid later. A child still running when the object
/// goes is killed and reaped. One thread at a time may use an object; it may move between
/// threads. Writing to a child that has ended fails with EPIPE instead of ending this process:
/// SIGPIPE is ignored here from the first start on (and set back to its default in children).
class ChildProcess {
public:
    using Clock = std::chrono::steady_clock;

    using Options = ChildProcessOptions;

    /// How readOutputs() ended.
    enum class ReadEnd {
        closed,   ///< both outputs reached their end
        enough,   ///< the condition on the standard output was met
        deadline, ///< the deadline passed first
    };

    /// Starts `program` (an absolute path; no search) with `arguments`. Throws std::system_error
    /// with the reason (for instance "No such file or directory") when it cannot start.
    ChildProcess(const std::filesystem::path &program, const std::vector<std::string> &arguments,
                 const Options &options = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    pid_t pid() const { return pid_; }

    /// Writes all of `data` to the child's standard input; throws std::system_error when that
    /// fails (EPIPE once the child has closed it).
    void write(std::string_view data);
    void closeInput();
    /// Queues `data` for the child's standard input: readOutputs() writes it as the child takes
    /// it in, then closes the input. A child that stops reading early loses the rest.
    void feedInput(std::string data);

    /// Reads both outputs together (and feeds queued input), so that no pipe fills up and
    /// stalls the child or this process, in
    /// reads of at most `chunkSize` bytes, until both have ended, `enough` (asked after each
    /// read from standard output) holds for the standard output collected so far, or
    /// `deadline` passes.
    ReadEnd readOutputs(Clock::time_point deadline, const std::function<bool(std::string_view)> &enough = {});
    const std::string &standardOutput() const { return output_; }
    const std::string &standardError() const { return error_; }

    /// Asks a child that has not been reaped to end (SIGTERM); does nothing once it has.
    void terminate();
    /// Whether the child has not ended yet (reaping it when it has).
    bool isRunning();
    /// Waits for the child to end; after `grace` it is killed (SIGKILL). Returns its exit
    /// status, or 128 + the number of the signal that ended it (-1: unknown, reaped elsewhere).
    int wait(std::chrono::milliseconds grace = std::chrono::milliseconds::max());

    static constexpr std::size_t chunkSize = 4096;

private:
    void signal(int number);
    void reaped(int status);
    void lost();

    pid_t pid_ = -1;
    bool reaped_ = false;
    int exitStatus_ = -1;
    int input_ = -1;
    int outputPipe_ = -1;
    int errorPipe_ = -1;
    std::string pendingInput_;
    std::string output_;
    std::string error_;
};

/// The outcome of a child run to its end.
struct ChildResult {
    int exitStatus = -1; ///< the exit status, or 128 + the signal that ended it
    bool timedOut = false; ///< the time limit passed: the child was terminated
    std::string standardOutput;
    std::string standardError;
};

/// Runs a child to its end: `input` written to its standard input and then closed (none: it
/// reads /dev/null), both outputs collected whole. A child still running after `timeLimit` is
/// terminated, and killed if it does not end within a second. Throws std::system_error when
/// the child cannot start.
ChildResult runChild(const std::filesystem::path &program, const std::vector<std::string> &arguments,
                     std::chrono::milliseconds timeLimit, const ChildProcess::Options &options = {},
                     std::string_view input = {});

} // namespace vesk
