/*
 * Starts a child over close-on-exec pipes, gathers its outputs in a poll loop that also feeds
 * queued input, and records its exit status once. The constructor keeps this process's pipe ends;
 * readOutputs() drains them, and isRunning() or wait() then collects the status through reaped()
 * or lost(). Both set `reaped_`, after which no signal is sent. Outputs have to be read before an
 * unlimited wait(), because a child blocked on a full pipe never ends. runChild() performs these
 * steps in that order.
 */
#include "Platform/ChildProcess.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace vesk {
namespace {

using namespace std::chrono_literals;

// Drops each inherited entry that `changes` names, then appends the changes that have a value.
// With A=0, B=2, C=3 and the changes A="1", B="", the result is C=3, A=1.
std::vector<std::string> mergedEnvironment(const std::map<std::string, std::string> &changes)
{
    std::vector<std::string> result;
    for (char **entry = environ; *entry; ++entry) {
        const std::string_view text = *entry;
        const std::string name(text.substr(0, text.find('=')));
        if (!changes.contains(name))
            result.emplace_back(text);
    }
    for (const auto &[name, value] : changes) {
        if (!value.empty())
            result.push_back(name + "=" + value);
    }
    return result;
}

// The pointers borrow the strings' storage: `texts` must outlive the result and stay unchanged.
// The closing null marks the end of the list for posix_spawn.
std::vector<char *> pointers(std::vector<std::string> &texts)
{
    std::vector<char *> result;
    for (auto &text : texts)
        result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

// Resetting to -1 makes a second call harmless; otherwise it could close an unrelated descriptor
// that was given the same number.
void closeFd(int &fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// Follows the shell's convention: exit 7 gives 7, death by SIGKILL (9) gives 137.
int decodedStatus(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

/// File descriptors that posix_spawn's child closes on exec; released on every path.
struct Pipe {
    int readEnd = -1;
    int writeEnd = -1;
    Pipe()
    {
        int fds[2];
        // The flag is set as the pipe is made, so a child started by another thread at that moment
        // cannot inherit an end and hold back the end of file.
        if (::pipe2(fds, O_CLOEXEC) != 0)
            throw std::system_error(errno, std::generic_category(), "pipe");
        readEnd = fds[0];
        writeEnd = fds[1];
    }
    ~Pipe()
    {
        closeFd(readEnd);
        closeFd(writeEnd);
    }
    Pipe(const Pipe &) = delete;
    Pipe &operator=(const Pipe &) = delete;
};

} // namespace

ChildProcess::ChildProcess(const std::filesystem::path &program, const std::vector<std::string> &arguments,
                           const Options &options)
{
    // A write into a pipe whose reader has gone must fail with EPIPE, not end this process.
    static std::once_flag ignoreSigpipe;
    std::call_once(ignoreSigpipe, [] { std::signal(SIGPIPE, SIG_IGN); });

    // These locals own the descriptors until the start has succeeded, so an exception on the way
    // closes them all.
    Pipe output, error;
    std::optional<Pipe> input;
    if (options.pipeInput)
        input.emplace();

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicates at 0, 1 and 2 do not carry the close-on-exec flag, so they survive the exec
    // while the original ends close.
    if (input)
        posix_spawn_file_actions_adddup2(&actions, input->readEnd, STDIN_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, output.writeEnd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, error.writeEnd, STDERR_FILENO);

    // The child starts with default signal handling and nothing blocked, whatever the thread
    // that starts it has set up (the ignored SIGPIPE above included).
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (const int number : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGCHLD, SIGQUIT})
        sigaddset(&defaults, number);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // Without these flags posix_spawn ignores the mask and the default set prepared above.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> argumentTexts{program.string()};
    argumentTexts.insert(argumentTexts.end(), arguments.begin(), arguments.end());
    std::vector<std::string> environmentTexts = mergedEnvironment(options.environment);
    std::vector<char *> argv = pointers(argumentTexts);
    std::vector<char *> envp = pointers(environmentTexts);

    // posix_spawn returns the error number itself, so `spawned` and not errno goes into the
    // exception.
    const int spawned = ::posix_spawn(&pid_, program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) {
        pid_ = -1;
        throw std::system_error(spawned, std::generic_category());
    }

    // Each swap leaves -1 in the local Pipe, whose destructor then closes only the child's end. If
    // this process kept a write end of an output open, reading would never reach the end of file.
    std::swap(outputPipe_, output.readEnd);
    std::swap(errorPipe_, error.readEnd);
    if (input)
        std::swap(input_, input->writeEnd);
}

// SIGKILL cannot be ignored, so the blocking waitpid comes to an end, and it leaves no zombie
// behind.
ChildProcess::~ChildProcess()
{
    closeFd(input_);
    closeFd(outputPipe_);
    closeFd(errorPipe_);
    if (pid_ > 0 && !reaped_) {
        signal(SIGKILL);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

// Loops because a pipe may take only part of the data. It expects the input in blocking mode:
// after feedInput() a full pipe reports EAGAIN, which is thrown like any other error.
void ChildProcess::write(std::string_view data)
{
    if (input_ < 0)
        throw std::system_error(EBADF, std::generic_category(), "the child's input is closed");
    while (!data.empty()) {
        const ssize_t written = ::write(input_, data.data(), data.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            throw std::system_error(errno, std::generic_category());
        }
        data.remove_prefix(std::size_t(written));
    }
}

void ChildProcess::closeInput()
{
    closeFd(input_);
}

// Non-blocking mode lets readOutputs() write just what fits. A blocking write of a large input
// would stall while the child itself waits for its output to be read.
void ChildProcess::feedInput(std::string data)
{
    pendingInput_ += std::move(data);
    if (input_ >= 0)
        ::fcntl(input_, F_SETFL, ::fcntl(input_, F_GETFL) | O_NONBLOCK);
}

ChildProcess::ReadEnd ChildProcess::readOutputs(Clock::time_point deadline,
                                                const std::function<bool(std::string_view)> &enough)
{
    // Output kept from an earlier call may already suffice, in which case nothing is read.
    if (enough && enough(output_))
        return ReadEnd::enough;
    while (outputPipe_ >= 0 || errorPipe_ >= 0) {
        // Rounded up, so that a remainder of 0.4 ms still waits 1 ms instead of counting as
        // passed.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left <= 0ms)
            return ReadEnd::deadline;
        pollfd fds[3];
        nfds_t count = 0;
        // The input is polled only while data is queued: an idle pipe is nearly always writable
        // and would make poll return at once, over and over.
        const bool feeding = input_ >= 0 && !pendingInput_.empty();
        if (feeding)
            fds[count++] = {input_, POLLOUT, 0};
        if (outputPipe_ >= 0)
            fds[count++] = {outputPipe_, POLLIN, 0};
        if (errorPipe_ >= 0)
            fds[count++] = {errorPipe_, POLLIN, 0};
        // The cap keeps the value within int for a far or unlimited deadline. When it runs out,
        // the loop merely works out the remaining time again.
        const int timeout = int(std::min<std::chrono::milliseconds::rep>(left.count(), 60'000));
        const int ready = ::poll(fds, count, timeout);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            throw std::system_error(errno, std::generic_category(), "poll");
        }
        for (nfds_t i = 0; i < count; ++i) {
            // A hang-up is reported here even though only POLLIN was asked for; the read below
            // then returns 0 and the pipe is closed.
            if (!fds[i].revents)
                continue;
            if (fds[i].fd == input_) {
                const ssize_t written = ::write(input_, pendingInput_.data(), pendingInput_.size());
                if (written > 0)
                    pendingInput_.erase(0, std::size_t(written));
                // Closing gives the child its end of file. EAGAIN and EINTR keep the rest queued
                // for the next round, while another error such as EPIPE discards it.
                if ((written < 0 && errno != EAGAIN && errno != EINTR) || pendingInput_.empty()) {
                    pendingInput_.clear();
                    closeInput();
                }
                continue;
            }
            const bool isOutput = fds[i].fd == outputPipe_;
            char buffer[chunkSize];
            const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            // End of file and a failed read both retire the pipe; the outer loop ends once both
            // are -1.
            if (got <= 0) {
                closeFd(isOutput ? outputPipe_ : errorPipe_);
                continue;
            }
            (isOutput ? output_ : error_).append(buffer, std::size_t(got));
            // Returns without visiting the remaining descriptors; what they hold stays in the pipe
            // for a later call.
            if (isOutput && enough && enough(output_))
                return ReadEnd::enough;
        }
    }
    return ReadEnd::closed;
}

void ChildProcess::signal(int number)
{
    if (pid_ > 0 && !reaped_)
        ::kill(pid_, number);
}

// isRunning() reaps a child that has already ended, so SIGTERM goes only to one that had not at
// that check.
void ChildProcess::terminate()
{
    if (isRunning())
        signal(SIGTERM);
}

// With WNOHANG, waitpid returns 0 while the child runs, its pid once it has ended, and -1 when
// there is no such child to wait for.
bool ChildProcess::isRunning()
{
    if (pid_ <= 0 || reaped_)
        return false;
    int status = 0;
    pid_t done = 0;
    while ((done = ::waitpid(pid_, &status, WNOHANG)) < 0 && errno == EINTR) {
    }
    if (done == pid_)
        reaped(status);
    else if (done < 0)
        lost();
    return !reaped_;
}

int ChildProcess::wait(std::chrono::milliseconds grace)
{
    if (pid_ <= 0)
        return -1;
    // The maximum stands for no limit and is kept out of the sum, since adding it to the current
    // time would overflow.
    const bool bounded = grace != std::chrono::milliseconds::max();
    const auto killAt = bounded ? Clock::now() + grace : Clock::time_point::max();
    while (!reaped_) {
        if (!bounded) {
            int status = 0;
            if (::waitpid(pid_, &status, 0) == pid_)
                reaped(status);
            else if (errno != EINTR)
                lost();
            continue;
        }
        if (!isRunning())
            break;
        // If the child ends just before the kill, it is still unreaped, so its pid is not reused
        // and its own exit status is what gets recorded.
        if (Clock::now() >= killAt) {
            signal(SIGKILL);
            int status = 0;
            pid_t done = 0;
            while ((done = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
            }
            done == pid_ ? reaped(status) : lost();
            break;
        }
        // waitpid has no timeout, so a limited wait polls; the end of the child is noticed about 5
        // ms late at worst, scheduling aside.
        std::this_thread::sleep_for(5ms);
    }
    return exitStatus_;
}

void ChildProcess::reaped(int status)
{
    reaped_ = true;
    exitStatus_ = decodedStatus(status);
}

void ChildProcess::lost()
{
    // Reaped elsewhere (or never ours): its pid may belong to another process by now.
    reaped_ = true;
    exitStatus_ = -1;
}

ChildResult runChild(const std::filesystem::path &program, const std::vector<std::string> &arguments,
                     std::chrono::milliseconds timeLimit, const ChildProcess::Options &options, std::string_view input)
{
    ChildProcess::Options childOptions = options;
    // `input` alone decides about the pipe, whatever `options.pipeInput` says.
    childOptions.pipeInput = !input.empty();
    ChildProcess child(program, arguments, childOptions);
    if (!input.empty())
        child.feedInput(std::string(input));

    ChildResult result;
    const bool bounded = timeLimit != std::chrono::milliseconds::max();
    const auto deadline = bounded ? ChildProcess::Clock::now() + timeLimit : ChildProcess::Clock::time_point::max();
    if (child.readOutputs(deadline) == ChildProcess::ReadEnd::deadline) {
        result.timedOut = true;
        child.terminate();
        // SIGTERM usually gives 143; a child that outlasts the extra second is killed and gives
        // 137. Output written after the deadline is not collected.
        result.exitStatus = child.wait(1s);
    } else if (bounded) {
        // A child that closed its outputs but goes on running is bound by the same limit.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - ChildProcess::Clock::now());
        // With a limit of 10 s and outputs closed after 4 s, about 6 s remain. A negative rest
        // becomes 0: one check, then the kill.
        result.exitStatus = child.wait(std::max(left, 0ms));
        // wait() does not say whether it did the killing, so this is inferred: 137 before the
        // deadline came from elsewhere and is no timeout.
        result.timedOut = result.exitStatus == 128 + SIGKILL && ChildProcess::Clock::now() >= deadline;
    } else {
        result.exitStatus = child.wait();
    }
    result.standardOutput = child.standardOutput();
    result.standardError = child.standardError();
    return result;
}

} // namespace vesk
