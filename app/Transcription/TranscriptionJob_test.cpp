/*
 * Checks the small parts around a transcription job: the engine's raw text, the error texts, job
 * equality, the dictation pause flag, the start-up filter for pending cloud jobs and the two ways
 * of holding work during a pause. The table tests take their rows from the function of the same
 * name ending in _data. The hold tests change shared flags while a thread or a coroutine waits on
 * them, then look at the result it hands back: false for going on, true for a cancel.
 */
#include <fstream>
#include <thread>

#include <QTest>

#include <qcoro/qcorotask.h>

#include "Log/Log.h"
#include "Transcription/PauseHold.h"
#include "Transcription/TranscriptionCoordinator.h"
#include "Transcription/TranscriptionError.h"
#include "Transcription/TranscriptionJob.h"
#include "testing/TemporaryFolder.h"

using namespace vesk;
namespace fs = std::filesystem;

class TranscriptionJobTest : public QObject {
    Q_OBJECT

private slots:
    void engineRawValues_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("engine");  // -1: none
        QTest::newRow("cloud") << "cloud" << int(TranscriptionEngine::cloud);
        QTest::newRow("local") << "local" << int(TranscriptionEngine::local);
        // Matching is exact, without case folding or trimming, so each of these four rows must
        // parse to nothing.
        QTest::newRow("capital letter") << "Local" << -1;
        QTest::newRow("upper case") << "CLOUD" << -1;
        QTest::newRow("empty") << "" << -1;
        QTest::newRow("padded") << " local" << -1;
    }
    void engineRawValues()
    {
        QFETCH(QString, text);
        QFETCH(int, engine);
        const auto parsed = transcriptionEngineFromRawValue(text.toStdString());
        // The enumerators have the values 0 and 1, so -1 can stand for "no engine" without
        // clashing with either.
        QCOMPARE(parsed ? int(*parsed) : -1, engine);
        // Text that parses must also be written back unchanged, otherwise a stored job would not
        // find its engine again.
        if (parsed)
            QCOMPARE(QString::fromUtf8(rawValue(*parsed)), text);
    }

    void errorDescriptions_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("description");
        QTest::newRow("model error") << int(TranscriptionError::Kind::modelError) << "Model file is damaged";
        // An empty message has to come back empty; no default text takes its place.
        QTest::newRow("empty model error") << int(TranscriptionError::Kind::modelError) << "";
        QTest::newRow("not ready") << int(TranscriptionError::Kind::notReady) << "Whisper model is not loaded yet.";
        QTest::newRow("audio") << int(TranscriptionError::Kind::audioReadFailed) << "Failed to read audio file.";
        QTest::newRow("aborted") << int(TranscriptionError::Kind::aborted) << "Transcription cancelled.";
        QTest::newRow("recogniser") << int(TranscriptionError::Kind::recognitionFailed) << "Speech recognition failed.";
    }
    void errorDescriptions()
    {
        QFETCH(int, kind);
        QFETCH(QString, description);
        // The constructor is private, so each kind is built through its own factory. The lambda
        // lets the result be const although a switch picks it.
        const TranscriptionError error = [&] {
            switch (TranscriptionError::Kind(kind)) {
            case TranscriptionError::Kind::modelError: return TranscriptionError::modelError(description.toStdString());
            case TranscriptionError::Kind::notReady: return TranscriptionError::notReady();
            case TranscriptionError::Kind::audioReadFailed: return TranscriptionError::audioReadFailed();
            case TranscriptionError::Kind::aborted: return TranscriptionError::aborted();
            case TranscriptionError::Kind::recognitionFailed: return TranscriptionError::recognitionFailed();
            }
            // Reached only for a number outside the enumeration. The kind comparison below then
            // fails, since notReady does not equal that number.
            return TranscriptionError::notReady();
        }();
        QCOMPARE(int(error.kind()), kind);
        QCOMPARE(QString::fromUtf8(error.what()), description);
    }

    void jobsDifferingOnlyInNameAreNotEqual()
    {
        const TranscriptionJob job{Uuid::random(), "/a.m4a", "a.m4a", "auto", false, TranscriptionEngine::local};
        // The copy keeps the random id, so the name is the single difference between the two jobs.
        TranscriptionJob renamed = job;
        renamed.displayName = "b.m4a";
        QVERIFY(job == TranscriptionJob(job));
        QVERIFY(!(job == renamed));
    }

    // The flag is a flag, not a count, and a check taken early follows every later change.
    void coordinatorFlag()
    {
        auto sink = std::make_shared<log::MemorySink>();
        log::addSink(sink);
        TranscriptionCoordinator coordinator;
        // This check is taken before any dictation and reused to the end, which shows that it
        // reads the live flag and not a value saved when it was made.
        const JobCheck takenBefore = coordinator.shouldPause();
        QVERIFY(!takenBefore());
        coordinator.beginDictation();
        // With a counter, two begins and one end would leave 1 and the pause would go on; a flag
        // is cleared by the single endDictation() below.
        coordinator.beginDictation();
        QVERIFY(takenBefore());
        QVERIFY(coordinator.shouldPause()());
        bool seenFromOtherThread = false;
        // join() orders the thread's write before the read below, so a plain bool is enough here.
        std::thread([&] { seenFromOtherThread = takenBefore(); }).join();
        QVERIFY(seenFromOtherThread);
        coordinator.endDictation();
        QVERIFY(!takenBefore());
        QVERIFY(!coordinator.shouldPause()());
        QVERIFY(sink->contains("Dictation began \u2014 meeting transcription will pause"));
        QVERIFY(sink->contains("Dictation ended \u2014 meeting transcription resumes"));
        log::removeSink(sink);
    }

    // Start-up turns the pending cloud jobs whose audio is still in the library into cloud jobs,
    // in the order the library gave them.
    void cloudJobsToResumeKeepOnlyFilesInsideTheLibrary()
    {
        testing::TemporaryFolder folder;
        const fs::path root = folder.path() / "Vesk";
        fs::create_directories(root / "recordings");
        fs::create_directories(root / "imports" / "X");
        std::ofstream(root / "recordings" / "b.m4a") << "audio";
        std::ofstream(root / "imports" / "X" / "original.mp4") << "video";
        // This file exists, so the two rows that point at it can be dropped only for lying outside
        // the root, not for being missing.
        std::ofstream(folder.path() / "outside.m4a") << "audio";

        const Uuid b = Uuid::random(), missing = Uuid::random(), imported = Uuid::random(), outside = Uuid::random(),
                   absolute = Uuid::random();
        // Rows give the multichannel flag before the language, while jobs give the language first;
        // the "de" row with the flag set would expose a mix-up.
        const std::vector<ResumableJob> pending = {
            {b, "recordings/b.m4a", "b.m4a", true, "de"},
            {missing, "recordings/gone.m4a", "gone.m4a", false, "auto"},
            {imported, "imports/X/original.mp4", "talk.mp4", false, "auto"},
            {outside, "../outside.m4a", "outside.m4a", false, "auto"},
            {absolute, (folder.path() / "outside.m4a").string(), "outside.m4a", false, "auto"},
        };
        // Of the five rows, the first and third remain, in that order, each with its path joined
        // to the root.
        const std::vector<TranscriptionJob> expected = {
            {b, root / "recordings" / "b.m4a", "b.m4a", "de", true, TranscriptionEngine::cloud},
            {imported, root / "imports" / "X" / "original.mp4", "talk.mp4", "auto", false, TranscriptionEngine::cloud},
        };
        QVERIFY(cloudJobsToResume(pending, root) == expected);
        QVERIFY(cloudJobsToResume({}, root).empty());
    }

    // A held worker thread stays held while the pause lasts, answers a cancel at once, and
    // goes on when the pause ends.
    void holdOnAWorkerThread()
    {
        // The flags and the result are shared with the worker threads, hence atomics. The result
        // starts at -1, so a hold that never returned cannot be taken for either answer.
        std::atomic<bool> pause = true, abort = false, released = false;
        std::atomic<int> result = -1;
        std::thread worker([&] {
            result = holdWhilePaused([&] { return pause.load(); }, [&] { return abort.load(); },
                                     std::chrono::milliseconds(1));
            released = true;
        });
        // Twenty milliseconds is long against the 1 ms passed to the hold, so a worker that did
        // not wait would have set the flag by now.
        QTest::qWait(20);
        QVERIFY(!released);
        pause = false;
        QTRY_VERIFY(released.load());
        worker.join();
        QCOMPARE(result.load(), 0);

        pause = true;
        released = false;
        std::thread cancelled([&] {
            result = holdWhilePaused([&] { return pause.load(); }, [&] { return abort.load(); },
                                     std::chrono::milliseconds(1));
            released = true;
        });
        // The pause is still on, so nothing but the cancel can release this worker.
        abort = true;
        QTRY_VERIFY(released.load());
        cancelled.join();
        QCOMPARE(result.load(), 1);
        // Not paused but cancelled: the cancel is still reported.
        QVERIFY(holdWhilePaused([] { return false; }, [] { return true; }));
    }

    // Everything here runs on one thread, so plain variables suffice. The waits below succeed only
    // if the coroutine gives the event loop its turn while it is held.
    void holdOnTheUiThreadKeepsItFree()
    {
        bool pause = true, abort = false;
        std::optional<bool> result;
        auto paused = [&] { return pause; };
        auto aborted = [&] { return abort; };
        // The lambda needs a name that lives as long as its coroutines: its captures are stored in
        // the lambda object, not in the coroutine's own frame.
        auto task = [&]() -> QCoro::Task<> {
            result = co_await waitWhilePaused(paused, aborted, std::chrono::milliseconds(1));
        };
        auto running = task();
        QTest::qWait(20);  // the event loop runs while the job is held
        QVERIFY(!result);
        pause = false;
        QTRY_VERIFY(result.has_value());
        QCOMPARE(*result, false);

        // Without the reset, the value from the first round would satisfy the next wait at once.
        result.reset();
        pause = true;
        auto cancelled = task();
        abort = true;
        QTRY_VERIFY(result.has_value());
        QCOMPARE(*result, true);
    }
};

QTEST_GUILESS_MAIN(TranscriptionJobTest)
#include "TranscriptionJob_test.moc"
