#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include "Transcription/FileTranscriber.h"
#include "Transcription/PauseHold.h"
#include "Transcription/TranscriptionError.h"

namespace vesk {

/// One run of the fake engine. Its work goes on in a worker thread of its own, step after
/// step, until the test ends it; the test sends it stage reports (delivered from the worker
/// thread), tells it how to end, and watches whether it is held by a pause.
class FakeRun {
public:
    enum class Ending { success, failure, abortedUnasked };

    FakeRun(TranscriptionJob job, StageCallback onStage, JobCheck shouldAbort, JobCheck shouldPause)
        : job(std::move(job)), onStage(std::move(onStage)), shouldAbort_(std::move(shouldAbort)),
          shouldPause_(std::move(shouldPause))
    {
    }

    const TranscriptionJob job;
    /// Kept after the run, as a real engine may keep it.
    const StageCallback onStage;

    void report(TranscriptionStage stage) { command([&] { stages_.push_back(stage); }); }
    void succeed() { command([&] { ending_ = Ending::success; }); }
    void fail(std::string message) { command([&] { ending_ = Ending::failure; failure_ = std::move(message); }); }
    /// Throws aborted() although nobody asked it to stop.
    void abortUnasked() { command([&] { ending_ = Ending::abortedUnasked; }); }

    int steps() const { return steps_.load(); }
    bool isHeld() const { return held_.load(); }
    bool hasEnded() const { return ended_.load(); }

    /// The worker's part. Returns nothing for a cancel it noticed, else how the test ended it.
    std::optional<Ending> work()
    {
        const std::optional<Ending> ending = loop();
        workDone_ = true;
        return ending;
    }

    /// Waits, without running the event loop, until the worker has decided how the run ends,
    /// so the queue still sees the job running.
    void waitForWorkDone() const
    {
        while (!workDone_.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    std::string failure() const
    {
        std::lock_guard lock(mutex_);
        return failure_;
    }

    void markEnded() { ended_ = true; }

private:
    std::optional<Ending> loop()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            lock.unlock();
            held_ = shouldPause_();
            const bool cancelled = holdWhilePaused(shouldPause_, shouldAbort_, std::chrono::milliseconds(1));
            held_ = false;
            lock.lock();
            if (cancelled)
                return std::nullopt;
            if (!stages_.empty()) {
                const TranscriptionStage stage = stages_.front();
                stages_.pop_front();
                lock.unlock();
                onStage(stage);
                lock.lock();
                continue;
            }
            if (ending_)
                return ending_;
            ++steps_;
            changed_.wait_for(lock, std::chrono::milliseconds(1));
        }
    }

    template<typename F>
    void command(F change)
    {
        {
            std::lock_guard lock(mutex_);
            change();
        }
        changed_.notify_all();
    }

    JobCheck shouldAbort_;
    JobCheck shouldPause_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<TranscriptionStage> stages_;
    std::optional<Ending> ending_;
    std::string failure_;
    std::atomic<int> steps_{0};
    std::atomic<bool> held_{false};
    std::atomic<bool> ended_{false};
    std::atomic<bool> workDone_{false};
};

/// An engine for tests: every run is recorded and works in a thread of its own until the test
/// ends it (FakeRun). It keeps the engine contract: it looks at the cancel request before any
/// work and while it works, and holds while the pause check is true.
class FakeFileTranscriber : public FileTranscriber {
public:
    std::vector<std::shared_ptr<FakeRun>> runs;

    /// The run of the item's job that has not ended yet; null when there is none.
    std::shared_ptr<FakeRun> runningRun(const Uuid &id) const
    {
        for (const auto &run : runs)
            if (run->job.id == id && !run->hasEnded())
                return run;
        return nullptr;
    }

    /// Ends every run with a failure and waits for their workers, which must be gone before
    /// the queue they report to.
    void endAllRuns()
    {
        for (const auto &run : runs) {
            run->fail("The test is over.");
            run->waitForWorkDone();
        }
    }

    QCoro::Task<Transcript> run(TranscriptionJob job, StageCallback onStage, JobCheck shouldAbort,
                                JobCheck shouldPause) override
    {
        auto current = std::make_shared<FakeRun>(std::move(job), std::move(onStage), shouldAbort,
                                                 std::move(shouldPause));
        runs.push_back(current);
        if (shouldAbort()) {
            current->markEnded();
            throw TranscriptionError::aborted();
        }
        // Made outside the co_await: g++ 12 destroys a lambda made in the operand of a co_await
        // once too often, which here let go of the run while the test still held it.
        QFuture<std::optional<FakeRun::Ending>> working = QtConcurrent::run([current] { return current->work(); });
        const std::optional<FakeRun::Ending> ending = co_await working;
        current->markEnded();
        if (!ending)
            throw TranscriptionError::aborted();
        switch (*ending) {
        case FakeRun::Ending::failure:
            throw std::runtime_error(current->failure());
        case FakeRun::Ending::abortedUnasked:
            throw TranscriptionError::aborted();
        case FakeRun::Ending::success:
            break;
        }
        co_return Transcript{"fake", current->job.language, 1000, {}, {{0, 1000, "words", {}, {}, {}}}};
    }
};

} // namespace vesk
