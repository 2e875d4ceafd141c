#pragma once

#include <sys/types.h>

namespace vesk::testing {

/// Holds one thread of another process stopped, as a debugger does, while the process's other
/// threads run on; lets it go when destroyed. It is stopped only where it waits in its event
/// loop (in poll), as a thread that goes busy starts out: stopped anywhere else it might hold a
/// lock the other threads need (the logger's, Qt's queue of posted events), which no busy
/// thread holds for long. The thread's process must be a child of this one (or the system must
/// let this program trace it).
class StoppedThread {
public:
    /// Throws when the thread cannot be stopped so within ten seconds.
    explicit StoppedThread(pid_t thread);
    ~StoppedThread();

    StoppedThread(const StoppedThread &) = delete;
    StoppedThread &operator=(const StoppedThread &) = delete;

private:
    /// Whether the stopped thread was waiting in poll.
    bool stoppedInPoll() const;

    pid_t thread_;
};

} // namespace vesk::testing
