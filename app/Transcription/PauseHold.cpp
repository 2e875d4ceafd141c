/*
 * Polls two checks until the pause lifts or an abort comes, either blocking the thread or
 * suspending a coroutine.
 */
#include "Transcription/PauseHold.h"

#include <thread>

#include <qcoro/qcorotimer.h>

namespace vesk {

bool holdWhilePaused(const JobCheck &shouldPause, const JobCheck &shouldAbort, std::chrono::milliseconds interval)
{
    // Abort is asked first, so it wins when both checks are true.
    while (!(shouldAbort && shouldAbort())) {
        if (!(shouldPause && shouldPause()))
            return false;
        std::this_thread::sleep_for(interval);
    }
    return true;
}

// Checks are taken by value so the coroutine's frame keeps them alive across each suspension.
QCoro::Task<bool> waitWhilePaused(JobCheck shouldPause, JobCheck shouldAbort, std::chrono::milliseconds interval)
{
    while (!shouldAbort()) {
        if (!shouldPause())
            co_return false;
        co_await QCoro::sleepFor(interval);
    }
    co_return true;
}

} // namespace vesk
