#include "testing/StoppedThread.h"

#include <sys/ptrace.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace vesk::testing {

StoppedThread::StoppedThread(pid_t thread)
    : thread_(thread)
{
    // Seized, a thread is traced alone: the other threads of its process are not stopped.
    if (ptrace(PTRACE_SEIZE, thread_, nullptr, nullptr) != 0)
        throw std::runtime_error(std::string("the thread cannot be traced: ") + std::strerror(errno));
    int status = 0;
    if (ptrace(PTRACE_INTERRUPT, thread_, nullptr, nullptr) != 0 || waitpid(thread_, &status, __WALL) != thread_ ||
        !WIFSTOPPED(status)) {
        ptrace(PTRACE_DETACH, thread_, nullptr, nullptr);
        throw std::runtime_error("the thread did not stop");
    }
}

StoppedThread::~StoppedThread()
{
    ptrace(PTRACE_DETACH, thread_, nullptr, nullptr);
}

} // namespace vesk::testing
