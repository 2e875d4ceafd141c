/*
 * Drives the queue with fake engines and checks the states, log lines and engine runs that result.
 * A test enqueues jobs, waits until runOf() finds the fake's run, tells that run how to end and
 * compares the item's state as text. Engines start on a later turn of the event loop and end in
 * their own time, so those steps are awaited with the QTRY macros. A plain QCOMPARE right after a
 * queue call checks what the call itself did, before the event loop turns again.
 */
#include <thread>

#include <QSignalSpy>
#include <QTest>

#include "Log/Log.h"
#include "Transcription/FakeFileTranscriber.h"
#include "Transcription/TranscriptionQueue.h"

using namespace vesk;
using State = TranscriptionQueue::State;

namespace {

// Turns a state into text so that a failed comparison prints something readable. A running state
// joins phase and progress: diarizing at 1 gives "running diarizing 1". A missing entry gives
// "none".
QString describe(const std::optional<State> &state)
{
    if (!state)
        return "none";
    switch (state->kind) {
    case State::Kind::queued: return "queued";
    case State::Kind::error: return "error: " + QString::fromStdString(state->error);
    case State::Kind::running: break;
    }
    // Indexed by the phase's number, so the names must stay in the order of the phase enumeration.
    static const char *const phases[] = {"uploading", "transcribing", "preparingDiarization", "diarizing"};
    return QStringLiteral("running %1 %2").arg(phases[int(state->stage.phase)]).arg(state->stage.progress);
}

// Every call draws a new random id, so each job belongs to a different item even if names repeat.
// Tests that need the same item twice copy the job instead.
TranscriptionJob makeJob(const std::string &name, TranscriptionEngine engine = TranscriptionEngine::local)
{
    return {Uuid::random(), "/library/" + name, name, "auto", false, engine};
}

/// The queue with a fake engine on each side, and the log it writes.
struct Harness {
    std::shared_ptr<FakeFileTranscriber> cloud = std::make_shared<FakeFileTranscriber>();
    std::shared_ptr<FakeFileTranscriber> local = std::make_shared<FakeFileTranscriber>();
    TranscriptionCoordinator coordinator;
    // Declared after the engines and the coordinator: it is built from them, and it is destroyed
    // before them because members go in reverse order.
    TranscriptionQueue queue{cloud, local, coordinator};
    std::shared_ptr<log::MemorySink> sink = std::make_shared<log::MemorySink>();

    Harness() { log::addSink(sink); }
    ~Harness()
    {
        // No worker thread may outlive the test.
        coordinator.endDictation();
        // All runs are told to finish before any is waited for. The dictation was ended first
        // because a held run would not get that far.
        for (const auto *engine : {cloud.get(), local.get()})
            for (const auto &run : engine->runs)
                run->succeed();
        for (const auto *engine : {cloud.get(), local.get()})
            for (const auto &run : engine->runs)
                QTRY_VERIFY(run->hasEnded());
        log::removeSink(sink);
    }

    // Finds the item's oldest run on either engine, or null if no engine was given the job. For an
    // item that ran twice, the newer run has to be taken from the engine's list.
    std::shared_ptr<FakeRun> runOf(const TranscriptionJob &job)
    {
        for (const auto *engine : {cloud.get(), local.get()})
            for (const auto &run : engine->runs)
                if (run->job.id == job.id)
                    return run;
        return nullptr;
    }
    // Counts entries whose whole text matches and which come from the queue's own logger, so other
    // loggers cannot affect the result.
    int count(const std::string &message)
    {
        int n = 0;
        for (const auto &entry : sink->entries())
            n += entry.message == message && entry.logger == "com.getvesk.transcription/Queue";
        return n;
    }
    QString state(const TranscriptionJob &job) const { return describe(queue.state(job.id)); }

    /// Runs the job to a failure with "boom", leaving its item in `error`.
    void runToFailure(const TranscriptionJob &job)
    {
        queue.enqueue(job);
        // The run exists only after the event loop has turned, so it must be awaited before it can
        // be told to fail.
        QTRY_VERIFY(runOf(job));
        runOf(job)->fail("boom");
        QTRY_COMPARE(state(job), "error: boom");
    }
};

} // namespace

class TranscriptionQueueTest : public QObject {
    Q_OBJECT

private slots:
    // One job at a time, in arrival order, each on the engine it names, whatever the engine.
    void runsJobsOneAtATimeInOrder()
    {
        Harness h;
        const auto a = makeJob("a.m4a", TranscriptionEngine::local);
        const auto b = makeJob("b.m4a", TranscriptionEngine::cloud);
        const auto c = makeJob("c.m4a", TranscriptionEngine::local);
        h.queue.enqueue(a);
        h.queue.enqueue(b);
        h.queue.enqueue(c);
        QCOMPARE(h.count("Enqueued: a.m4a"), 1);
        // enqueue() has already picked this job, so it shows as running although no engine has
        // been called yet.
        QCOMPARE(h.state(a), "running uploading 0");
        QCOMPARE(h.state(b), "queued");
        QCOMPARE(h.state(c), "queued");

        QTRY_VERIFY(h.runOf(a));
        QVERIFY(h.local->runs.size() == 1 && h.cloud->runs.empty());
        QVERIFY(h.runOf(a)->job == a);
        QCOMPARE(h.state(a), "running uploading 0");  // until the engine reports
        h.runOf(a)->succeed();
        QTRY_COMPARE(h.state(a), "none");
        // Needs no wait: the entry of the finished job is removed and the next job is picked in
        // the same turn.
        QCOMPARE(h.state(b), "running uploading 0");
        QCOMPARE(h.state(c), "queued");
        QTRY_VERIFY(h.runOf(b));
        QCOMPARE(h.cloud->runs.size(), size_t(1));

        h.runOf(b)->succeed();
        QTRY_VERIFY(h.runOf(c));
        QCOMPARE(h.state(c), "running uploading 0");
        // Both local jobs are counted here; the cloud job between them went to the other engine.
        QCOMPARE(h.local->runs.size(), size_t(2));
        h.runOf(c)->succeed();
        QTRY_VERIFY(h.queue.states().empty());
    }

    // An item has at most one job: a second one is ignored silently, whatever its engine or
    // language, as long as the item has any entry.
    void duplicateJobsAreIgnored_data()
    {
        QTest::addColumn<QString>("phase");
        QTest::newRow("while queued") << "queued";
        QTest::newRow("while running") << "running";
        QTest::newRow("after failing") << "error";
    }
    void duplicateJobsAreIgnored()
    {
        QFETCH(QString, phase);
        Harness h;
        const auto blocker = makeJob("blocker.m4a");
        const auto job = makeJob("x.m4a", TranscriptionEngine::cloud);
        // With the blocker ahead of it the job stays queued; without it the job becomes the
        // running one at once.
        if (phase == "queued")
            h.queue.enqueue(blocker);
        if (phase == "error")
            h.runToFailure(job);
        else
            h.queue.enqueue(job);
        const QString before = h.state(job);

        // Same id but a different engine, language and name, so anything taken over from the
        // second job would show.
        TranscriptionJob again = job;
        again.engine = TranscriptionEngine::local;
        again.language = "de";
        again.displayName = "again.m4a";
        h.queue.enqueue(again);
        QCOMPARE(h.state(job), before);
        QCOMPARE(h.count("Enqueued: again.m4a"), 0);
        QCOMPARE(h.count("Enqueued: x.m4a"), 1);

        if (phase == "error") {
            h.queue.clearError(job.id);
            QCOMPARE(h.state(job), "none");
            h.queue.enqueue(again);
            QCOMPARE(h.count("Enqueued: again.m4a"), 1);
            // The failed first run was on the cloud engine, so a single local run can only be the
            // job queued after clearError().
            QTRY_COMPARE(h.local->runs.size(), size_t(1));
            QVERIFY(h.local->runs.back()->job == again);
        }
    }

    void cancellingAWaitingJobDropsItBeforeAnyEngineSeesIt()
    {
        Harness h;
        const auto a = makeJob("a.m4a"), b = makeJob("b.m4a"), c = makeJob("c.m4a");
        h.queue.enqueue(a);
        h.queue.enqueue(b);
        h.queue.enqueue(c);
        // The first job occupies the queue, so this one is still waiting and is dropped within the
        // call, without the log line for a running job.
        h.queue.cancel(b.id);
        QCOMPARE(h.state(b), "none");
        QCOMPARE(h.count("Cancelling running job"), 0);
        QTRY_VERIFY(h.runOf(a));
        h.runOf(a)->succeed();
        QTRY_VERIFY(h.runOf(c));
        // The third job has started, so the queue is already past the place of the second, and no
        // run for it can still appear.
        QVERIFY(!h.runOf(b));
    }

    // A cancelled running job stays running until its engine ends; what it ends with decides.
    void cancellingTheRunningJob_data()
    {
        QTest::addColumn<QString>("engineEnds");
        QTest::addColumn<QString>("finalState");
        QTest::addColumn<bool>("abortedLine");
        QTest::newRow("engine notices the cancel") << "notices" << "none" << true;
        QTest::newRow("engine finishes first") << "succeeds" << "none" << false;
        QTest::newRow("engine fails another way") << "fails" << "error: network down" << false;
    }
    void cancellingTheRunningJob()
    {
        QFETCH(QString, engineEnds);
        QFETCH(QString, finalState);
        QFETCH(bool, abortedLine);
        Harness h;
        const auto job = makeJob("a.m4a");
        h.queue.enqueue(job);
        QTRY_VERIFY(h.runOf(job));
        const auto run = h.runOf(job);
        if (engineEnds == "succeeds")
            run->succeed();
        if (engineEnds == "fails")
            run->fail("network down");
        // The engine must be done with its work before the cancel arrives; otherwise it could
        // notice the cancel, and these two rows would end like the first.
        if (engineEnds != "notices")
            run->waitForWorkDone();

        h.queue.cancel(job.id);
        QCOMPARE(h.count("Cancelling running job"), 1);
        // The cancel only sets the token, so the entry is unchanged until the engine has ended.
        QCOMPARE(h.state(job), "running uploading 0");
        QTRY_VERIFY(run->hasEnded());
        // A cancel does not hide another failure: the "network down" row ends in an error although
        // the token was cancelled.
        QTRY_COMPARE(h.state(job), finalState);
        QCOMPARE(h.count("Aborted: a.m4a") == 1, abortedLine);
    }

    void cancelAndClearErrorIgnoreItemsInOtherStates()
    {
        Harness h;
        const auto failed = makeJob("failed.m4a"), running = makeJob("running.m4a"), waiting = makeJob("waiting.m4a");
        h.runToFailure(failed);
        h.queue.enqueue(running);
        h.queue.enqueue(waiting);
        // Created after the set-up so that it counts only signals from the calls below, none of
        // which may change an entry.
        QSignalSpy changes(&h.queue, &TranscriptionQueue::statesChanged);

        // The failed item is neither running nor waiting, so cancel() finds nothing to stop and
        // its error stays.
        h.queue.cancel(failed.id);
        h.queue.cancel(Uuid::random());
        h.queue.clearError(running.id);
        h.queue.clearError(waiting.id);
        h.queue.clearError(Uuid::random());
        QCOMPARE(changes.count(), 0);
        QCOMPARE(h.state(failed), "error: boom");
        QCOMPARE(h.state(running), "running uploading 0");
        QCOMPARE(h.state(waiting), "queued");
        QCOMPARE(h.count("Cancelling running job"), 0);
    }

    // A failure shows its own text and never stops the queue.
    void aFailureIsShownAndTheNextJobStarts()
    {
        Harness h;
        const auto a = makeJob("a.m4a"), b = makeJob("b.m4a");
        h.queue.enqueue(a);
        h.queue.enqueue(b);
        QTRY_VERIFY(h.runOf(a));
        h.runOf(a)->fail("Failed to read audio file.");
        QTRY_COMPARE(h.state(a), "error: Failed to read audio file.");
        // The failed job's entry and the start of the next are settled in one turn, so no wait is
        // needed.
        QCOMPARE(h.state(b), "running uploading 0");
        QCOMPARE(h.count("Failed: a.m4a \u2014 Failed to read audio file."), 1);
        QTRY_VERIFY(h.runOf(b));
        h.runOf(b)->succeed();
        QTRY_COMPARE(h.state(b), "none");
        // The error outlasts the other job's success; it stays until it is cleared or its item is
        // deleted.
        QCOMPARE(h.state(a), "error: Failed to read audio file.");
    }

    // An engine that stops with "cancelled" when nobody cancelled it has failed; the item
    // must not look as if the user had cancelled it.
    void anAbortNobodyAskedForIsAFailure()
    {
        Harness h;
        const auto job = makeJob("a.m4a");
        h.queue.enqueue(job);
        QTRY_VERIFY(h.runOf(job));
        // The token was never cancelled, so the queue treats the engine's "cancelled" as a failure
        // and shows its text.
        h.runOf(job)->abortUnasked();
        QTRY_COMPARE(h.state(job), "error: Transcription cancelled.");
        QCOMPARE(h.count("Aborted: a.m4a"), 0);
        QCOMPARE(h.count("Failed: a.m4a \u2014 Transcription cancelled."), 1);
    }

    void aJobWithoutItsEngineFailsAndTheNextRuns()
    {
        auto local = std::make_shared<FakeFileTranscriber>();
        TranscriptionCoordinator coordinator;
        // Built by hand because Harness always supplies both engines and this test needs the cloud
        // one to be null.
        TranscriptionQueue queue(nullptr, local, coordinator);
        const auto cloudJob = makeJob("cloud.m4a", TranscriptionEngine::cloud);
        const auto localJob = makeJob("local.m4a", TranscriptionEngine::local);
        queue.enqueue(cloudJob);
        queue.enqueue(localJob);
        QTRY_COMPARE(describe(queue.state(cloudJob.id)), "error: This transcription engine is not available.");
        // The local engine gets its job although the one before it had no engine, so such a
        // failure does not block the queue.
        QTRY_COMPARE(local->runs.size(), size_t(1));
        local->runs.front()->succeed();
        QTRY_COMPARE(describe(queue.state(localJob.id)), "none");
    }

    // Reports come from the engine's threads and reach the item on the UI thread, but only
    // while the job that sent them is still the running one.
    void stageReports()
    {
        Harness h;
        const auto job = makeJob("a.m4a");
        h.queue.enqueue(job);
        QTRY_VERIFY(h.runOf(job));
        const auto first = h.runOf(job);
        first->report(TranscriptionStage::uploading(0.5));
        QTRY_COMPARE(h.state(job), "running uploading 0.5");
        first->report(TranscriptionStage::transcribing(0.25));
        // Two reports in a row: the test waits for the last one, since the first may be replaced
        // before it is ever looked at.
        first->report(TranscriptionStage::diarizing(1));
        QTRY_COMPARE(h.state(job), "running diarizing 1");
        first->succeed();
        QTRY_COMPARE(h.state(job), "none");

        // After the end: dropped, also when it comes from another thread.
        std::thread([&] { first->onStage(TranscriptionStage::transcribing(0.9)); }).join();
        // Gives a report passed on to the UI thread time to arrive; without the wait the
        // comparison would pass before the report could do harm.
        QTest::qWait(20);
        QCOMPARE(h.state(job), "none");

        // The same item queued again: the old run's late reports do not touch the new run.
        h.queue.enqueue(job);
        QTRY_COMPARE(h.local->runs.size(), size_t(2));
        // Taken from the end of the list because runOf() would return the first run, which has the
        // same item id.
        const auto second = h.local->runs.back();
        second->report(TranscriptionStage::transcribing(0.1));
        QTRY_COMPARE(h.state(job), "running transcribing 0.1");
        // The old run's callback still carries the old token, so its 0.9 must not replace the 0.1
        // of the new run.
        first->onStage(TranscriptionStage::diarizing(0.9));
        QTest::qWait(20);
        QCOMPARE(h.state(job), "running transcribing 0.1");
        second->succeed();
        QTRY_COMPARE(h.state(job), "none");
    }

    // While a dictation runs the running job holds its work, keeps its state and last stage,
    // and goes on from where it was afterwards; the pause never fails it, and a cancel still
    // reaches it.
    void pauseAndResume()
    {
        Harness h;
        const auto job = makeJob("a.m4a"), next = makeJob("b.m4a");
        h.queue.enqueue(job);
        h.queue.enqueue(next);
        QTRY_VERIFY(h.runOf(job));
        const auto run = h.runOf(job);
        run->report(TranscriptionStage::transcribing(0.4));
        QTRY_COMPARE(h.state(job), "running transcribing 0.4");
        QTRY_VERIFY(run->steps() > 0);

        h.coordinator.beginDictation();
        QTRY_VERIFY(run->isHeld());
        // Read only once the run is held; a count taken earlier could still grow and make the
        // comparison below fail.
        const int stepsWhenHeld = run->steps();
        QTest::qWait(30);
        QCOMPARE(run->steps(), stepsWhenHeld);
        QCOMPARE(h.state(job), "running transcribing 0.4");
        // The paused job keeps its place, so the next one does not overtake it during the
        // dictation.
        QCOMPARE(h.state(next), "queued");

        h.coordinator.endDictation();
        // More steps in the same run show that it went on, not that it was started again.
        QTRY_VERIFY(run->steps() > stepsWhenHeld);
        run->succeed();
        QTRY_COMPARE(h.state(job), "none");

        // Cancelled while held: it ends at once, without waiting for the dictation to end.
        QTRY_VERIFY(h.runOf(next));
        h.coordinator.beginDictation();
        QTRY_VERIFY(h.runOf(next)->isHeld());
        // The dictation is still on and is not ended before the check, so only the cancel can
        // release the held run.
        h.queue.cancel(next.id);
        QTRY_COMPARE(h.state(next), "none");
        QCOMPARE(h.count("Aborted: b.m4a"), 1);
    }

    // Deleting an item takes its job along, and the job leaves nothing for the gone item
    // however it ends.
    void deletingAnItem_data()
    {
        QTest::addColumn<QString>("engineEnds");
        QTest::newRow("engine notices the cancel") << "notices";
        QTest::newRow("engine fails first") << "fails";
        QTest::newRow("engine finishes first") << "succeeds";
    }
    void deletingAnItem()
    {
        QFETCH(QString, engineEnds);
        Harness h;
        // One item for each kind of entry the queue can hold: running, queued and error.
        const auto running = makeJob("running.m4a"), waiting = makeJob("waiting.m4a"), failed = makeJob("failed.m4a");
        h.runToFailure(failed);
        h.queue.enqueue(running);
        h.queue.enqueue(waiting);
        QTRY_VERIFY(h.runOf(running));
        const auto run = h.runOf(running);
        if (engineEnds != "notices") {
            engineEnds == "fails" ? run->fail("FOREIGN KEY constraint failed") : run->succeed();
            // In these rows the work is over before the deletion, so the cancel comes too late and
            // the engine's own result reaches the queue.
            run->waitForWorkDone();
        }

        h.queue.itemDeleted(failed.id);
        h.queue.itemDeleted(waiting.id);
        h.queue.itemDeleted(running.id);
        // The failed and waiting items lose their entries inside the call; the running one has to
        // wait for its engine to end.
        QCOMPARE(h.state(failed), "none");
        QCOMPARE(h.state(waiting), "none");
        QTRY_VERIFY(run->hasEnded());
        QTRY_COMPARE(h.state(running), "none");
        // A few more turns of the event loop, so that an entry put back late for a deleted item
        // would be seen.
        QTest::qWait(10);
        QVERIFY(h.queue.states().empty());
        QVERIFY(!h.runOf(waiting));
    }

    void resumingPendingJobsLogsEachAndSkipsDuplicates()
    {
        Harness h;
        const auto a = makeJob("a.m4a", TranscriptionEngine::cloud), b = makeJob("b.m4a", TranscriptionEngine::cloud);
        // Queued first, so this job is already running when the list names it again. The list then
        // logs it as resumed, but enqueue() ignores it and writes no second "Enqueued" line.
        h.queue.enqueue(b);
        h.queue.resumePending({a, b});
        h.queue.resumePending({});
        QCOMPARE(h.count("Resuming pending transcription: a.m4a"), 1);
        QCOMPARE(h.count("Resuming pending transcription: b.m4a"), 1);
        QCOMPARE(h.count("Enqueued: b.m4a"), 1);
        QCOMPARE(h.state(b), "running uploading 0");
        QCOMPARE(h.state(a), "queued");
    }

    // Cancelled before its engine even started: the engine ends it before doing any work.
    void cancelledBeforeTheEngineBegins()
    {
        Harness h;
        const auto job = makeJob("a.m4a");
        h.queue.enqueue(job);
        // No event loop turn lies between the two calls. The job already counts as running, so the
        // cancel goes to its token and the job is not dropped from the waiting list.
        h.queue.cancel(job.id);
        // The queue hands the job to its engine even when the token is already cancelled; it is
        // the engine that stops before its first step.
        QTRY_VERIFY(h.runOf(job));
        QTRY_COMPARE(h.state(job), "none");
        QCOMPARE(h.runOf(job)->steps(), 0);
        QCOMPARE(h.count("Aborted: a.m4a"), 1);
    }
};

// Runs the tests with a core application and no GUI, which is enough for the timers and queued
// calls they wait for.
QTEST_GUILESS_MAIN(TranscriptionQueueTest)
#include "TranscriptionQueue_test.moc"
