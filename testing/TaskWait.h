#pragma once

#include <exception>
#include <optional>
#include <type_traits>

#include <QEventLoop>

#include <QCoro/QCoroTask>

namespace vesk::testing {
namespace detail {

template <typename T>
QCoro::Task<> runToEnd(QCoro::Task<T> task, std::optional<T> &result, std::exception_ptr &error, bool &done,
                       QEventLoop &loop)
{
    try {
        result = co_await std::move(task);
    } catch (...) {
        error = std::current_exception();
    }
    done = true;
    loop.quit();
}

inline QCoro::Task<> runToEnd(QCoro::Task<> task, std::exception_ptr &error, bool &done, QEventLoop &loop)
{
    try {
        co_await std::move(task);
    } catch (...) {
        error = std::current_exception();
    }
    done = true;
    loop.quit();
}

} // namespace detail

/// Runs the coroutine to its end on this thread's event loop and returns its result, or throws
/// what it threw (QCoro::waitFor loses exceptions).
template <typename T>
T waitForTask(QCoro::Task<T> task)
{
    QEventLoop loop;
    std::exception_ptr error;
    bool done = false;
    if constexpr (std::is_void_v<T>) {
        detail::runToEnd(std::move(task), error, done, loop);
        if (!done)
            loop.exec();
        if (error)
            std::rethrow_exception(error);
    } else {
        std::optional<T> result;
        detail::runToEnd(std::move(task), result, error, done, loop);
        if (!done)
            loop.exec();
        if (error)
            std::rethrow_exception(error);
        return std::move(*result);
    }
}

/// A task that has its value from the start, for an interface that takes one that may wait.
template <typename T>
QCoro::Task<T> finishedTask(T value)
{
    co_return value;
}

} // namespace vesk::testing
