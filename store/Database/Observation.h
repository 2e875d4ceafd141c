#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace vesk::db {

/// Runs a piece of work somewhere: the application passes its UI thread, tests may run it
/// in place. Observation results reach their consumer only through the executor it gave.
using Executor = std::function<void(std::function<void()>)>;

/// Shared between a subscription and the deliveries already on their way to its executor.
class ObservationState {
public:
    bool isActive() const { return active_; }

    /// Runs `deliver` unless the subscription ended; `last` ends it afterwards.
    void deliver(const std::function<void()> &deliver, bool last)
    {
        std::lock_guard lock(mutex_);
        if (!active_)
            return;
        if (last)
            active_ = false;
        deliver();
    }

    void cancel()
    {
        std::lock_guard lock(mutex_);
        active_ = false;
    }

private:
    // Held while a callback runs, so that cancel() returns only when none is running.
    // Recursive: a consumer may end its subscription from inside its own callback.
    std::recursive_mutex mutex_;
    std::atomic<bool> active_ = true;
};

/// A running change observation. It ends when this handle is destroyed or cancelled; after
/// that no callback runs, not even one already queued on the executor.
class Observation {
public:
    Observation() = default;
    explicit Observation(std::shared_ptr<ObservationState> state) : state_(std::move(state)) {}
    Observation(Observation &&) noexcept = default;
    Observation &operator=(Observation &&other) noexcept
    {
        cancel();
        state_ = std::move(other.state_);
        return *this;
    }
    ~Observation() { cancel(); }

    void cancel()
    {
        if (state_)
            state_->cancel();
    }
    /// False once cancelled or ended by an error.
    bool isActive() const { return state_ && state_->isActive(); }

private:
    std::shared_ptr<ObservationState> state_;
};

} // namespace vesk::db
