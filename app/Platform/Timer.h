#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace vesk {

/// A timer of the UI thread's event loop. Services that wait for time to pass take their
/// timers from a TimerFactory, so that a test can move time on (FakeTimers) instead of
/// sleeping.
class Timer {
public:
    virtual ~Timer() = default;

    /// Calls the timer's callback `interval` from now, and every `interval` after that when
    /// `repeating`. Starting a running timer starts it over.
    virtual void start(std::chrono::milliseconds interval, bool repeating) = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;
    /// The interval of the last start; zero before the first.
    virtual std::chrono::milliseconds interval() const = 0;
};

/// Makes a timer that calls `onTimeout` on the thread that made it.
using TimerFactory = std::function<std::unique_ptr<Timer>(std::function<void()> onTimeout)>;

/// Timers on the Qt event loop.
TimerFactory eventLoopTimers();

} // namespace vesk
