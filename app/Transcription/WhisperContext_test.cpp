/*
 * Runs the real library on model files written at the start, to check how a context loads,
 * recognises, stops and is released; the static helpers are checked without a model. A function
 * ending in _data fills rows that its namesake reads with QFETCH, once per row. Tests that
 * recognise load a context of their own, so a release or failure in one does not reach the next.
 * How far a recognition got is read from the number of abort checks asked: with a language given,
 * the first comes before the window's spectrum, the second before the encoder pass and the third
 * after it.
 */
#include <algorithm>
#include <atomic>
#include <mutex>
#include <fstream>
#include <stdexcept>
#include <thread>

#include <QElapsedTimer>
#include <QTest>
#include <QThread>
#include <whisper.h>

#include "Log/Log.h"
#include "Transcription/WhisperContext.h"
#include "testing/TaskWait.h"
#include "testing/TemporaryFolder.h"
#include "testing/WhisperTestModels.h"

using namespace vesk;
using testing::waitForTask;
namespace fs = std::filesystem;
using End = WhisperContext::Recognition::End;

namespace {

// Zero samples at the 16 kHz the context expects: silence(2) gives 32,000 of them. The vector is
// shared because transcribeSegments() takes its samples that way.
std::shared_ptr<const std::vector<float>> silence(double seconds)
{
    return std::make_shared<const std::vector<float>>(std::size_t(seconds * 16000), 0.0f);
}

// Waits until create() has ended and gives its result, which is null when the file was refused or
// could not be loaded; callers check it before use.
std::shared_ptr<WhisperContext> load(const fs::path &file)
{
    return waitForTask(WhisperContext::create(file.string()));
}

} // namespace

// QTest keeps column values as variants, so the types that are not Qt's own are declared as
// metatypes before addColumn and QFETCH use them.
Q_DECLARE_METATYPE(std::optional<std::string>)
Q_DECLARE_METATYPE(std::vector<WhisperContext::Window>)

class WhisperContextTest : public QObject {
    Q_OBJECT

    testing::TemporaryFolder folder_;
    // Loads like a real model but yields no segments, so tests with it look at how a recognition
    // ends and at its callbacks, not at text.
    fs::path emptyModel_;
    // Used by the two tests that watch the checks before and around the language detection.
    fs::path chunkModel_;

private slots:
    // QTest calls this once before the tests. The model files are written here and then only read,
    // each test loading them anew. If a check fails here, QTest runs none of the tests.
    void initTestCase()
    {
        emptyModel_ = folder_.path() / "empty.bin";
        testing::writeEmptyWhisperModel(emptyModel_);
        QVERIFY(fs::file_size(emptyModel_) > 1'000'000);
        chunkModel_ = folder_.path() / "chunks.bin";
        testing::writeChunkSegmentWhisperModel(chunkModel_);
    }

    // The rows lie on both sides of the two limits: 3 cores give max(3 - 2, 1) = 1 and 4 give 2,
    // the first count above the lower limit; 10 give exactly the upper limit of 8, and 16 would
    // give 14 but are held to 8.
    void threadCount_data()
    {
        QTest::addColumn<int>("processors");
        QTest::addColumn<int>("threads");
        for (auto [processors, threads] : {std::pair{1, 1}, {2, 1}, {3, 1}, {4, 2}, {8, 6}, {10, 8}, {16, 8}})
            QTest::addRow("%d cores", processors) << processors << threads;
    }
    void threadCount()
    {
        QFETCH(int, processors);
        QFETCH(int, threads);
        QCOMPARE(WhisperContext::threadCount(processors), threads);
    }

    void recognitionParams_data()
    {
        QTest::addColumn<std::optional<std::string>>("language");
        QTest::addColumn<std::optional<std::string>>("prompt");
        QTest::addColumn<QByteArray>("expectedLanguage");
        QTest::addColumn<bool>("promptSet");
        QTest::newRow("no language, no prompt") << std::optional<std::string>() << std::optional<std::string>()
                                                << QByteArray("auto") << false;
        QTest::newRow("de, empty prompt") << std::optional<std::string>("de") << std::optional<std::string>("")
                                          << QByteArray("de") << false;
        // Only an empty prompt counts as none. Spaces are not trimmed and reach the library as
        // they stand.
        QTest::newRow("spaces as prompt") << std::optional<std::string>("en") << std::optional<std::string>("   ")
                                          << QByteArray("en") << true;
        QTest::newRow("prompt") << std::optional<std::string>() << std::optional<std::string>("Vesk, Anna")
                                << QByteArray("auto") << true;
    }
    void recognitionParams()
    {
        QFETCH(std::optional<std::string>, language);
        QFETCH(std::optional<std::string>, prompt);
        QFETCH(QByteArray, expectedLanguage);
        QFETCH(bool, promptSet);
        // The parameters hold pointers into `language` and `prompt`, so both must stay alive and
        // unchanged while `params` is read. The 10 processors make the expected thread count 8.
        const whisper_full_params params = WhisperContext::recognitionParams(language, prompt, 10);
        QCOMPARE(params.strategy, WHISPER_SAMPLING_GREEDY);
        QCOMPARE(params.n_threads, 8);
        QCOMPARE(params.temperature, 0.2f);
        QVERIFY(!params.translate);
        QVERIFY(params.no_context);
        QVERIFY(!params.single_segment);
        QVERIFY(!params.print_special && !params.print_progress && !params.print_realtime && !params.print_timestamps);
        QCOMPARE(QByteArray(params.language), expectedLanguage);
        if (promptSet) {
            QCOMPARE(params.initial_prompt, prompt->c_str());
        } else {
            // Without a usable prompt the field must stay as the library sets it, so the expected
            // value is asked from the library rather than written down here.
            const whisper_full_params defaults = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
            QCOMPARE(params.initial_prompt, defaults.initial_prompt);
        }
    }

    void segment_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("kept");
        QTest::addColumn<QByteArray>("trimmed");
        QTest::newRow("leading space, trailing line break") << QByteArray(" Hello there.\n") << true
                                                            << QByteArray("Hello there.");
        // Only the ends are trimmed: the first character kept is at index 1 and the last at index
        // 4, so four characters stay, the two inner spaces among them.
        QTest::newRow("inner spaces stay") << QByteArray("\ta  b\r\n") << true << QByteArray("a  b");
        QTest::newRow("only white space") << QByteArray(" \n\t \n") << false << QByteArray();
        QTest::newRow("empty") << QByteArray("") << false << QByteArray();
    }
    void segment()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, kept);
        QFETCH(QByteArray, trimmed);
        // The library counts in units of 10 ms, so 150 and 420 become 1500 and 4200 ms.
        const auto result = WhisperContext::segment(150, 420, text.constData());
        QCOMPARE(result.has_value(), kept);
        if (kept) {
            QCOMPARE(result->startMs, 1500);
            QCOMPARE(result->endMs, 4200);
            QCOMPARE(QByteArray::fromStdString(result->text), trimmed);
            // Recognition fills in times and text only; the other fields must stay unset rather
            // than hold some default value.
            QVERIFY(!result->speaker && !result->sentiment && !result->channel);
        }
        // A null text is treated as an empty one. Without that case a string view would be built
        // from a null pointer, which is undefined.
        QVERIFY(!WhisperContext::segment(0, 1, nullptr));
    }

    // A null context is the one answer for every bad file, whether whisperModelFileFault() refuses
    // it or the library fails or throws while loading.
    void filesTheLibraryCannotLoad()
    {
        const fs::path notAModel = folder_.path() / "notes.bin";
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the file is loaded.
        std::ofstream(notAModel) << std::string(2'000'000, 'x');
        QVERIFY(!load(notAModel));
        QVERIFY(!load(folder_.path() / "missing.bin"));

        // Cut off in the middle of its weights, as an interrupted copy leaves it.
        const fs::path truncated = folder_.path() / "truncated.bin";
        testing::writeRandomWhisperModel(truncated);
        // Shortening keeps the first half, so the file still begins as a proper model does and
        // only its later part is missing.
        fs::resize_file(truncated, fs::file_size(truncated) / 2);
        QVERIFY(!load(truncated));
        fs::remove(truncated);
    }

    void emptyModelRecognisesNothing()
    {
        const auto context = load(emptyModel_);
        QVERIFY(context);
        // The empty callbacks are allowed: the bridges test for them before calling.
        const auto recognised = waitForTask(context->transcribeSegments(silence(2), "en", std::nullopt, {}, {}));
        // The segments are empty after a failure too, so the end has to be checked to tell the two
        // apart.
        QCOMPARE(recognised.end, End::finished);
        QVERIFY(recognised.segments.empty());
    }

    // Given no samples the library decodes the spectrum its previous call left behind, and
    // given fewer than 201 it reads past their end: such audio never reaches it. Audio too
    // short for the library to look at is padded with silence, so that it is looked at.
    void shortAudioAfterARecognition_data()
    {
        QTest::addColumn<int>("samples");
        QTest::addColumn<bool>("libraryCalled");
        // These stay below the minimum length: recognise() answers finished with no segments
        // before it asks any check.
        for (int count : {0, 1, 100, 200, 399})
            QTest::addRow("%d samples", count) << count << false;
        // 400 is the shortest length that gets through. 1799 is padded with a single zero sample,
        // while 1800 is handed over as it is.
        for (int count : {400, 1000, 1799, 1800})
            QTest::addRow("%d samples", count) << count << true;
    }
    void shortAudioAfterARecognition()
    {
        QFETCH(int, samples);
        QFETCH(bool, libraryCalled);
        const auto context = load(emptyModel_);
        QVERIFY(context);
        // Leaves a spectrum of two seconds in the library context, which the short audio below
        // must not pick up.
        QCOMPARE(waitForTask(context->transcribeSegments(silence(2), "en", std::nullopt, {}, {})).end, End::finished);
        std::atomic<int> polls = 0;
        const auto recognised = waitForTask(context->transcribeSegments(
            std::make_shared<const std::vector<float>>(std::size_t(samples), 0.1f), "en", std::nullopt, {},
            [&] { return ++polls, false; }));
        QCOMPARE(recognised.end, End::finished);
        QVERIFY(recognised.segments.empty());
        // The checks stand in for the library call: with a language given, the first one comes
        // after the length test and right before the window is handed over.
        QCOMPARE(polls.load() > 0, libraryCalled);
    }

    void windows_data()
    {
        QTest::addColumn<std::size_t>("length");
        QTest::addColumn<std::size_t>("quietAt");  ///< a silent tenth of a second there, 0 for none
        QTest::addColumn<std::vector<WhisperContext::Window>>("expected");
        constexpr std::size_t minute = 60 * 16000;
        QTest::newRow("one sample") << std::size_t(1) << std::size_t(0)
                                    << std::vector<WhisperContext::Window>{{0, 1}};
        // Exactly the longest recording kept whole: 3,360,000 samples, which is windowSamples
        // (2,880,000) plus cutSearchSamples (480,000). Cutting starts only above that sum.
        QTest::newRow("three and a half minutes") << 7 * minute / 2 << std::size_t(0)
                                                  << std::vector<WhisperContext::Window>{{0, 7 * minute / 2}};
        // The first search covers samples 2,400,000 to 2,880,000 and finds the silent block at
        // 2,864,000. The cut falls in its middle, at 2,864,800, and the 975,200 samples left make
        // the last window.
        QTest::newRow("quiet near the end of the first window")
            << 4 * minute << 3 * minute - 16000 << std::vector<WhisperContext::Window>{
                   {0, 3 * minute - 16000 + 800}, {3 * minute - 16000 + 800, 4 * minute}};
        // The silence at 1,920,000 lies before the search and is ignored, so the first block
        // searched wins: cut at 2,400,000 + 800. The second search then starts at 2,400,800 +
        // 2,400,000 = 4,800,800 and cuts at 4,801,600. The 1,918,400 samples left are not cut
        // again.
        QTest::newRow("quiet before the search: cut where it is quietest within it")
            << 7 * minute << 2 * minute
            << std::vector<WhisperContext::Window>{{0, 5 * minute / 2 + 800},
                                                   {5 * minute / 2 + 800, 5 * minute + 1600},
                                                   {5 * minute + 1600, 7 * minute}};
    }
    void windows()
    {
        QFETCH(std::size_t, length);
        QFETCH(std::size_t, quietAt);
        QFETCH(std::vector<WhisperContext::Window>, expected);
        // Ever louder, so that the first tenth of a second searched is the quietest unless a
        // silent one is put in.
        std::vector<float> samples(length);
        // The ramp starts at 0.1 and never reaches zero, so a silent block put in has the lowest
        // energy without a tie.
        for (std::size_t i = 0; i < length; ++i)
            samples[i] = float(0.1 + 0.8 * double(i) / double(length));
        // 1600 samples are one whole block of the search. The position must be a multiple of 1600
        // too, or the silence would spread over two blocks and neither would be fully silent.
        if (quietAt > 0)
            std::fill(samples.begin() + std::ptrdiff_t(quietAt), samples.begin() + std::ptrdiff_t(quietAt + 1600), 0.0f);
        const auto windows = WhisperContext::windows(samples);
        QCOMPARE(windows, expected);
    }

    // A recording of several windows: each is recognised in turn and progress runs over the
    // whole recording.
    void aLongRecordingIsRecognisedWindowByWindow()
    {
        const auto context = load(emptyModel_);
        QVERIFY(context);
        std::vector<int> percents;
        // The callback runs on another thread than the test, so the list it fills is guarded.
        std::mutex lock;
        // Four minutes are 3,840,000 samples, enough for two windows. In pure silence all blocks
        // tie and the first one searched is kept, so the cut is at 2,400,800.
        const auto recognised = waitForTask(context->transcribeSegments(silence(4 * 60), "en", std::nullopt,
                                                                        [&](int percent) {
                                                                            std::lock_guard guard(lock);
                                                                            percents.push_back(percent);
                                                                        },
                                                                        {}));
        QCOMPARE(recognised.end, End::finished);
        // Progress counted for each window alone would fall back when the second window begins.
        QVERIFY(std::is_sorted(percents.begin(), percents.end()));
        QCOMPARE(percents.back(), 100);
        // The end of the first window is 2,400,800 of 3,840,000 samples, reported as 62, so a
        // value from the middle of the range must turn up.
        QVERIFY(std::find_if(percents.begin(), percents.end(), [](int p) { return p > 30 && p < 70; })
                != percents.end());

    }

    void releasedContextGivesNone()
    {
        const auto context = load(emptyModel_);
        QVERIFY(context);
        waitForTask(context->release());
        // The second release finds no library context left and has nothing to free.
        waitForTask(context->release());
        std::atomic<int> polls = 0;
        // With the library context gone, recognise() returns its default result, which is a
        // failure, before it looks at the samples, the missing language or the checks.
        const auto recognised = waitForTask(context->transcribeSegments(silence(1), std::nullopt, std::nullopt, {},
                                                                        [&] { return ++polls, false; }));
        QCOMPARE(recognised.end, End::failed);
        QCOMPARE(polls.load(), 0);
    }

    void progressAndAbortPollsComeFromTheLibrarysThreads()
    {
        const auto context = load(emptyModel_);
        QVERIFY(context);
        std::atomic<int> lastPercent = -1;
        std::atomic<bool> inRange = true;
        // The callbacks only note what they see, in atomics because they run on other threads. The
        // checks follow at the end, since QVERIFY leaves just the function it stands in and could
        // not end the test from inside a callback.
        std::atomic<bool> calledOffThisThread = true;
        std::atomic<int> polls = 0;
        const auto mainThread = std::this_thread::get_id();
        const auto recognised = waitForTask(context->transcribeSegments(
            silence(2), "en", std::nullopt,
            [&](int percent) {
                lastPercent = percent;
                if (percent < 0 || percent > 100)
                    inRange = false;
                if (std::this_thread::get_id() == mainThread)
                    calledOffThisThread = false;
            },
            [&] {
                ++polls;
                if (std::this_thread::get_id() == mainThread)
                    calledOffThisThread = false;
                return false;
            }));
        QCOMPARE(recognised.end, End::finished);
        QCOMPARE(lastPercent.load(), 100);
        QVERIFY(inRange);
        QVERIFY(polls > 0);
        QVERIFY(calledOffThisThread);
    }

    void abortPollStopsRecognition()
    {
        const auto context = load(emptyModel_);
        QVERIFY(context);
        std::atomic<int> polls = 0;
        // The third check is the one after the encoder pass. A later one would also be answered
        // with true but would raise the count past 3, so the exact count shows that nothing is
        // asked once a stop was given.
        const auto recognised = waitForTask(context->transcribeSegments(silence(2), "en", std::nullopt, {}, [&] {
            return ++polls >= 3;
        }));
        QCOMPARE(recognised.end, End::stopped);
        QCOMPARE(polls.load(), 3);
    }

    // The first check comes before the library computes anything: a pause or cancel asked as
    // recognition starts waits neither for the spectrum nor, without a language, for the
    // encoder pass that detects it.
    void aCancelAtTheFirstCheckStopsBeforeTheLibraryWorks_data()
    {
        QTest::addColumn<std::optional<std::string>>("language");
        QTest::newRow("en") << std::optional<std::string>("en");
        QTest::newRow("no language") << std::optional<std::string>();
    }
    void aCancelAtTheFirstCheckStopsBeforeTheLibraryWorks()
    {
        QFETCH(std::optional<std::string>, language);
        const auto context = load(chunkModel_);
        QVERIFY(context);
        // Added only after the model is loaded, so the library's messages about loading are not
        // among the entries searched below.
        const auto sink = std::make_shared<log::MemorySink>();
        log::addSink(sink);
        std::atomic<int> polls = 0;
        std::atomic<int> reports = 0;
        QElapsedTimer elapsed;
        elapsed.start();
        // 210 seconds are the longest recording that stays one window, so this is the largest
        // spectrum a single call can be given.
        const auto recognised = waitForTask(context->transcribeSegments(
            silence(210), language, std::nullopt, [&](int) { ++reports; }, [&] {
                ++polls;
                return true;
            }));
        const qint64 ms = elapsed.elapsed();
        // Taken out before the checks: a failing one returns at once and would leave the sink in
        // place for the tests that follow.
        log::removeSink(sink);
        QCOMPARE(recognised.end, End::stopped);
        QCOMPARE(polls.load(), 1);
        QCOMPARE(reports.load(), 0);
        // The library's messages are routed to a logger of this name, so any entry from it would
        // show that the library had begun to work.
        for (const log::Entry &entry : sink->entries())
            QVERIFY2(entry.logger.find("whisper.cpp") == std::string::npos, entry.message.c_str());
        QVERIFY2(ms < 1000, qPrintable(QString::number(ms)));
    }

    // Without a language, the library's language detection is a step of its own: its spectrum
    // and its encoder pass each come after a check, and a check comes after it, before the
    // first window's spectrum (the library's first call, which reports progress at once).
    void theLanguageDetectionComesBetweenChecks_data()
    {
        QTest::addColumn<int>("stopAt");
        QTest::newRow("before its spectrum") << 1;
        // This check lies between the two library calls of detectLanguage(): the spectrum is
        // computed by then, the encoder pass is not yet begun.
        QTest::newRow("before its encoder pass") << 2;
        // The third check is already that of the window loop, asked after the detected language
        // has been set in the parameters.
        QTest::newRow("after it") << 3;
    }
    void theLanguageDetectionComesBetweenChecks()
    {
        QFETCH(int, stopAt);
        const auto context = load(chunkModel_);
        QVERIFY(context);
        std::atomic<int> polls = 0;
        std::atomic<int> reports = 0;
        // Of the 60 seconds the detection takes the first 30. Progress comes only from the
        // recognition call, so no report may arrive at any of the three stops.
        const auto recognised = waitForTask(context->transcribeSegments(
            silence(60), std::nullopt, std::nullopt, [&](int) { ++reports; }, [&] { return ++polls == stopAt; }));
        QCOMPARE(recognised.end, End::stopped);
        QCOMPARE(polls.load(), stopAt);
        QCOMPARE(reports.load(), 0);
    }

    // The check that comes next is the library's own, before its first encoder pass, so that a
    // pause or cancel asked while the library computes the spectrum does not wait through a
    // window's encoding. The library's own log tells where it stopped.
    void aCancelBeforeTheFirstEncoderPassEncodesNothing()
    {
        const auto context = load(emptyModel_);
        QVERIFY(context);
        const auto sink = std::make_shared<log::MemorySink>();
        log::addSink(sink);
        std::atomic<int> polls = 0;
        // The stop is given to the encoder-begin callback. recognise() looks at the stop flag
        // before the library's status, so the result is a stop whatever status the library
        // returns.
        const auto recognised = waitForTask(context->transcribeSegments(silence(2), "en", std::nullopt, {}, [&] {
            return ++polls == 2;
        }));
        log::removeSink(sink);
        QCOMPARE(recognised.end, End::stopped);
        QCOMPARE(polls.load(), 2);
        // These are the library's own words; a library version that phrases them differently needs
        // this text changed with it. The second message would mean that the encoder pass had been
        // started and broken off.
        QVERIFY(sink->contains("whisper_full_with_state: encoder_begin_callback returned false - aborting"));
        QVERIFY(!sink->contains("whisper_full_with_state: failed to encode"));
    }

    // An abort check that holds its thread holds the recognition, which then goes on to its end.
    void aHoldingAbortCheckHoldsTheRecognition()
    {
        const auto context = load(emptyModel_);
        QVERIFY(context);
        std::atomic<bool> held = true;
        std::atomic<int> polls = 0;
        std::atomic<int> percentWhileHeld = -1;
        std::atomic<int> lastPercent = -1;
        std::optional<WhisperContext::Recognition> result;
        const WhisperContext::ProgressCallback onProgress = [&](int percent) { lastPercent = percent; };
        const WhisperContext::AbortCheck holdAtTheSecondPoll = [&] {
            // The second check comes before the encoder pass. The progress seen at this moment is
            // kept, to be compared later with what has been reported by then.
            if (++polls == 2) {
                percentWhileHeld = lastPercent.load();
                while (held)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            return false;
        };
        // The coroutine reaches its captures through the lambda object, so the lambda is a named
        // variable that outlives it; called as a temporary, its captures would be gone after the
        // first suspension.
        auto recognition = [&]() -> QCoro::Task<> {
            result = co_await context->transcribeSegments(silence(2), "en", std::nullopt, onProgress,
                                                          holdAtTheSecondPoll);
        };
        // The task starts at the call and runs up to its first wait, so control comes back here
        // while the recognition goes on in the worker thread.
        recognition();
        QTRY_COMPARE_WITH_TIMEOUT(polls.load(), 2, 30'000);
        // Leaves time, with the event loop running, for a recognition that was not really held to
        // ask again, report progress or finish.
        QTest::qWait(200);
        QCOMPARE(polls.load(), 2);
        QCOMPARE(lastPercent.load(), percentWhileHeld.load());
        QVERIFY(!result);
        held = false;
        QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), 30'000);
        QCOMPARE(result->end, End::finished);
        QCOMPARE(lastPercent.load(), 100);
    }

    // The library is C++ and throws on some models; a throw ends that recognition as failed,
    // logged with the library's own text, and leaves the context usable.
    void aThrowInsideTheLibraryIsAFailure()
    {
        const auto context = load(emptyModel_);
        QVERIFY(context);
        const auto sink = std::make_shared<log::MemorySink>();
        log::addSink(sink);
        // The exception leaves the progress callback, passes up through the library's call and is
        // caught in recognise(), the same way as one thrown by the library itself.
        const auto recognised = waitForTask(context->transcribeSegments(
            silence(2), "en", std::nullopt, [](int) { throw std::out_of_range("map::at"); }, {}));
        log::removeSink(sink);
        QCOMPARE(recognised.end, End::failed);
        QVERIFY(recognised.segments.empty());
        QVERIFY(sink->contains("Recognition failed: map::at"));

        // A failure must free nothing and leave the worker thread running, so the same context
        // takes the next recognition.
        const auto again = waitForTask(context->transcribeSegments(silence(2), "en", std::nullopt, {}, {}));
        QCOMPARE(again.end, End::finished);
    }

    void releaseWaitsForTheRunningRecognition()
    {
        auto context = load(emptyModel_);
        QVERIFY(context);
        std::optional<WhisperContext::Recognition> result;
        bool released = false;
        bool releasedBeforeResult = false;
        auto recognition = [&]() -> QCoro::Task<> {
            result = co_await context->transcribeSegments(silence(2), "en", std::nullopt, {}, {});
        };
        // Holds its own copy of the pointer, which keeps the context alive after the reset below
        // and until the test function ends on this thread. The recognition needs its reference to
        // `context` only for the call made as it starts.
        auto release = [&, context]() -> QCoro::Task<> {
            co_await context->release();
            // Noted at the moment the release comes back; looked at later, the result would be
            // there in either order.
            releasedBeforeResult = !result.has_value();
            released = true;
        };
        // The order of these two calls is what is tested: both go to the context's single worker
        // thread, so the release is queued behind the recognition.
        recognition();
        release();
        context.reset();  // the running operations keep it alive
        QTRY_VERIFY_WITH_TIMEOUT(released, 60'000);
        QVERIFY(!releasedBeforeResult);
        QVERIFY(result && result->end == End::finished);
    }
};

// Sets up an application without a GUI. Its event loop is needed because the awaited operations
// resume through it on this thread.
QTEST_GUILESS_MAIN(WhisperContextTest)
#include "WhisperContext_test.moc"
