/*
 * Seizes and interrupts the thread again and again until a stop catches it in poll or ppoll, which
 * the system call number in /proc tells. A stop anywhere else is undone by detaching, and the next
 * try follows a millisecond later. Linux takes ptrace requests only from the thread that seized,
 * so the object must be created and destroyed on the same one.
 */
#include "testing/StoppedThread.h"

#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

namespace vesk::testing {

StoppedThread::StoppedThread(pid_t thread)
    : thread_(thread)
{
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        // Seized, a thread is traced alone: the other threads of its process are not stopped.
        if (ptrace(PTRACE_SEIZE, thread_, nullptr, nullptr) != 0)
            throw std::runtime_error(std::string("the thread cannot be traced: ") + std::strerror(errno));
        int status = 0;
        // PTRACE_INTERRUPT returns before the stop has happened, so waitpid has to see it before
        // /proc is read.
        if (ptrace(PTRACE_INTERRUPT, thread_, nullptr, nullptr) != 0 || waitpid(thread_, &status, __WALL) != thread_ ||
            !WIFSTOPPED(status)) {
            ptrace(PTRACE_DETACH, thread_, nullptr, nullptr);
            throw std::runtime_error("the thread did not stop");
        }
        if (stoppedInPoll())
            return;
        ptrace(PTRACE_DETACH, thread_, nullptr, nullptr);
        if (std::chrono::steady_clock::now() > giveUp)
            throw std::runtime_error("the thread was never stopped waiting in its event loop");
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

StoppedThread::~StoppedThread()
{
    ptrace(PTRACE_DETACH, thread_, nullptr, nullptr);
}

bool StoppedThread::stoppedInPoll() const
{
    // The number of the system call the thread was stopped in; -1 outside of one.
    std::ifstream file("/proc/" + std::to_string(thread_) + "/syscall");
    long call = -1;
    // For a thread that is not blocked the file holds the word "running", which fails to parse as
    // a number.
    if (!(file >> call))
        return false;
#ifdef SYS_poll
    if (call == SYS_poll)
        return true;
#endif
    return call == SYS_ppoll;
}

} // namespace vesk::testing
