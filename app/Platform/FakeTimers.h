/*
 * Runs timers on simulated time, so that code taking a TimerFactory can be tested without waiting.
 * Timers from factory() enter themselves in a shared Clock and leave it when destroyed; advance()
 * picks the earliest one due, sets the clock to that moment and fires it, until none is left
 * within the span.
 */
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "Platform/Timer.h"

namespace vesk {

/// Timers for tests on one fake clock that stands still until advance() moves it. Timers
/// fire inside advance(), in the order they fall due.
class FakeTimers {
public:
    FakeTimers() : clock_(std::make_shared<Clock>()) {}

    TimerFactory factory()
    {
        // The factory holds the clock by shared pointer, so it and its timers stay usable after
        // the FakeTimers object is gone.
        return [clock = clock_](std::function<void()> onTimeout) -> std::unique_ptr<Timer> {
            return std::make_unique<FakeTimer>(clock, std::move(onTimeout));
        };
    }

    /// Moves the clock on by `duration`, firing every timer that falls due on the way.
    void advance(std::chrono::milliseconds duration)
    {
        const auto end = clock_->now + duration;
        // Searches afresh after each firing, because a callback may start, stop, add or destroy
        // timers. With one timer due at 30 ms and another repeating every 20 ms, advance(50ms)
        // fires at 20, 30 and 40, then leaves the clock at 50.
        while (FakeTimer *next = clock_->nextDueBy(end)) {
            // Set before firing, so a timer started in the callback counts from this moment and
            // not from the end of the span.
            clock_->now = next->due_;
            next->fire();
        }
        clock_->now = end;
    }

    /// The time since the timers were made.
    std::chrono::milliseconds now() const { return clock_->now; }
    /// How many timers are running.
    std::size_t activeCount() const
    {
        return std::count_if(clock_->timers.begin(), clock_->timers.end(), [](FakeTimer *t) { return t->active_; });
    }

private:
    class FakeTimer;

    struct Clock {
        std::chrono::milliseconds now{0};
        // Not owned: each timer adds itself on construction and removes itself on destruction.
        std::vector<FakeTimer *> timers;

        FakeTimer *nextDueBy(std::chrono::milliseconds end) const
        {
            FakeTimer *next = nullptr;
            // The strict comparison lets the timer created first win when two fall due together.
            for (FakeTimer *timer : timers)
                if (timer->active_ && timer->due_ <= end && (!next || timer->due_ < next->due_))
                    next = timer;
            return next;
        }
    };

    class FakeTimer final : public Timer {
    public:
        FakeTimer(std::shared_ptr<Clock> clock, std::function<void()> onTimeout)
            : clock_(std::move(clock)), onTimeout_(std::move(onTimeout))
        {
            clock_->timers.push_back(this);
        }
        ~FakeTimer() override { std::erase(clock_->timers, this); }

        void start(std::chrono::milliseconds interval, bool repeating) override
        {
            interval_ = interval;
            repeating_ = repeating;
            // Starting a running timer replaces its due time. Even an interval of 0 fires only in
            // the next search by advance().
            due_ = clock_->now + interval;
            active_ = true;
        }
        void stop() override { active_ = false; }
        bool isActive() const override { return active_; }
        std::chrono::milliseconds interval() const override { return interval_; }

        void fire()
        {
            // The state is settled before the callback runs, so a stop() or start() made there has
            // the last word. The step of at least 1 ms keeps a repeating timer with interval 0
            // from holding advance() at one moment forever.
            if (repeating_)
                due_ += std::max(interval_, std::chrono::milliseconds(1));
            else
                active_ = false;
            onTimeout_();
        }

        std::shared_ptr<Clock> clock_;
        std::function<void()> onTimeout_;
        std::chrono::milliseconds interval_{0};
        std::chrono::milliseconds due_{0};
        bool repeating_ = false;
        bool active_ = false;
    };

    std::shared_ptr<Clock> clock_;
};

} // namespace vesk
