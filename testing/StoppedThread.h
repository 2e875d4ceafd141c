#pragma once

#include <sys/types.h>

namespace vesk::testing {

/// Holds one thread of another process stopped, as a debugger does, while the process's other
/// threads run on; lets it go when destroyed. The thread's process must be a child of this
/// one (or the system must let this program trace it).
class StoppedThread {
public:
    /// Throws when the thread cannot be stopped.
    explicit StoppedThread(pid_t thread);
    ~StoppedThread();

    StoppedThread(const StoppedThread &) = delete;
    StoppedThread &operator=(const StoppedThread &) = delete;

private:
    pid_t thread_;
};

} // namespace vesk::testing
