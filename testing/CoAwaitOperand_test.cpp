// Code may hand a lambda to co_await in place (co_await QtConcurrent::run([…] { … })). GCC 12
// destroys a lambda made inside a co_await operand twice, which freed captured data under the
// coroutine that still read it; this program fails on a compiler that does.
#include <coroutine>
#include <exception>
#include <string>
#include <utility>

#include <gtest/gtest.h>

namespace {

struct Task {
    struct promise_type {
        Task get_return_object() { return {}; }
        std::suspend_never initial_suspend() noexcept { return {}; }
        std::suspend_never final_suspend() noexcept { return {}; }
        void return_void() {}
        void unhandled_exception() { std::terminate(); }
    };
};

// Counts its copies alive, and how often one was destroyed when none was left. (It owns no
// memory, so that a second destruction shows as a count, not as a crash in free().)
struct Tracked {
    static inline int alive = 0;
    static inline int extraDestructions = 0;
    const char *text;

    explicit Tracked(const char *value) : text(value) { ++alive; }
    Tracked(const Tracked &other) : text(other.text) { ++alive; }
    ~Tracked()
    {
        if (alive == 0)
            ++extraDestructions;
        else
            --alive;
    }
};

// An awaitable that holds the work, suspends, and runs it when resumed: as a background job
// handed to co_await does.
std::coroutine_handle<> suspended;

template <typename Work>
struct Deferred {
    Work work;
    bool await_ready() { return false; }
    void await_suspend(std::coroutine_handle<> handle) { suspended = handle; }
    std::string await_resume() { return work(); }
};

template <typename Work>
Deferred<Work> deferred(Work work)
{
    return {std::move(work)};
}

Task lambdaInsideTheOperand(Tracked tracked, std::string &result)
{
    result = co_await deferred([tracked] { return std::string(tracked.text) + " done"; });
}

Task lambdaNamedFirst(Tracked tracked, std::string &result)
{
    auto work = [tracked] { return std::string(tracked.text) + " done"; };
    result = co_await deferred(std::move(work));
}

TEST(CoAwaitOperand, aLambdaMadeInsideOrNamedFirstIsDestroyedOnce)
{
    const struct {
        const char *name;
        Task (*coroutine)(Tracked, std::string &);
    } cases[] = {{"inside the operand", lambdaInsideTheOperand}, {"named first", lambdaNamedFirst}};
    for (const auto &[name, coroutine] : cases) {
        SCOPED_TRACE(name);
        Tracked::alive = 0;
        Tracked::extraDestructions = 0;
        std::string result;
        coroutine(Tracked("the captured text"), result);
        suspended.resume();
        EXPECT_EQ(result, "the captured text done");
        EXPECT_EQ(Tracked::alive, 0);
        EXPECT_EQ(Tracked::extraDestructions, 0);
    }
}

} // namespace
