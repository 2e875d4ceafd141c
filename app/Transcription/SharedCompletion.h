#pragma once

#include <coroutine>
#include <vector>

#include <QCoreApplication>
#include <QMetaObject>

namespace vesk {

/// The end of one piece of work that any number of coroutines of the UI thread wait for:
/// `co_await completion` returns at once when it has completed, and otherwise once complete()
/// has run. Waiters are resumed from the event loop, after the completing code has returned.
class SharedCompletion {
public:
    bool isDone() const { return done_; }

    void complete()
    {
        done_ = true;
        for (std::coroutine_handle<> waiter : std::exchange(waiters_, {}))
            QMetaObject::invokeMethod(QCoreApplication::instance(), [waiter] { waiter.resume(); }, Qt::QueuedConnection);
    }

    auto operator co_await()
    {
        struct Awaiter {
            SharedCompletion &completion;
            bool await_ready() const { return completion.done_; }
            void await_suspend(std::coroutine_handle<> waiter) { completion.waiters_.push_back(waiter); }
            void await_resume() const {}
        };
        return Awaiter{*this};
    }

private:
    bool done_ = false;
    std::vector<std::coroutine_handle<>> waiters_;
};

} // namespace vesk
