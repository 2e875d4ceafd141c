/*
 * Checks DiarizationService from outside, mostly with a fake engine driven by a script object that
 * the test and the engine share. A test sets the script's answers or failures, runs a service call
 * to its end with waitForTask, then looks at the script's counters and the returned segments. Each
 * such test makes its own script and service, so the counts start at zero. The conversion to
 * milliseconds is checked by a direct static call, and one test runs the default engine on a
 * generated tone.
 */
#include <cmath>
#include <limits>

#include <QTest>

#include "Log/Log.h"
#include "Transcription/DiarizationService.h"
#include "Transcription/FakeDiarizationEngine.h"
#include "testing/TaskWait.h"

using namespace vesk;
using vesk::testing::waitForTask;
using Segment = DiarizationEngine::Segment;
using SpeakerSegment = DiarizationService::SpeakerSegment;

namespace {

// Silence is enough here: the fake engine records only how many samples it got.
MonoSamples samples(std::size_t count)
{
    return std::make_shared<const std::vector<float>>(count, 0.0f);
}

/// What a call ended with: empty for success, else the error's text.
QCoro::Task<std::string> outcome(QCoro::Task<> call)
{
    try {
        co_await std::move(call);
    } catch (const std::exception &error) {
        co_return error.what();
    }
    co_return std::string();
}

/// Two preparations asked for while the engine is still preparing, then let it finish.
QCoro::Task<std::pair<std::string, std::string>> prepareTwiceAtOnce(DiarizationService &service,
                                                                    FakeDiarizationScript &script)
{
    // The flag goes down before the first call because a QCoro::Task starts running when it is
    // made, not when it is awaited. The fake's prepare() then loops until the flag is up, so the
    // second call comes while the first is unfinished. The engine must work off the calling
    // thread, or the first call would never return to let the flag be raised.
    script.preparationMayEnd = false;
    QCoro::Task<std::string> first = outcome(service.prepare());
    QCoro::Task<std::string> second = outcome(service.prepare());
    script.preparationMayEnd = true;
    std::string a = co_await std::move(first);
    std::string b = co_await std::move(second);
    co_return std::make_pair(a, b);
}

} // namespace

class DiarizationServiceTest : public QObject {
    Q_OBJECT

private slots:
    void concurrentPreparationsMakeOneEngine_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::newRow("both succeed") << QString();
        // The text serves as both switch and expected outcome: an empty one means success, which
        // is also what outcome() returns for it.
        QTest::newRow("both fail alike") << QString("models missing");
    }
    void concurrentPreparationsMakeOneEngine()
    {
        QFETCH(QString, failure);
        auto script = std::make_shared<FakeDiarizationScript>();
        if (!failure.isEmpty())
            script->prepareFailure = failure.toStdString();
        auto sink = std::make_shared<log::MemorySink>();
        log::addSink(sink);
        DiarizationService service(FakeDiarizationEngine::factory(script));
        const auto [a, b] = waitForTask(prepareTwiceAtOnce(service, *script));
        // Comes before the checks because a failing QCOMPARE returns from the function at once and
        // would leave the sink registered.
        log::removeSink(sink);
        QCOMPARE(script->enginesMade.load(), 1);
        QCOMPARE(script->preparations.load(), 1);
        QCOMPARE(a, failure.toStdString());
        QCOMPARE(b, failure.toStdString());
        QCOMPARE(service.isPrepared(), failure.isEmpty());
        QCOMPARE(sink->contains("Diarizer model ready"), failure.isEmpty());

        // Prepared stays prepared; nothing is made again.
        if (failure.isEmpty()) {
            waitForTask(service.prepare());
            QCOMPARE(script->enginesMade.load(), 1);
        }
    }

    void aFailedPreparationIsTriedAgainByDiarize()
    {
        auto script = std::make_shared<FakeDiarizationScript>();
        script->prepareFailure = "models missing";
        DiarizationService service(FakeDiarizationEngine::factory(script));
        QCOMPARE(waitForTask(outcome(service.prepare())), std::string("models missing"));
        QVERIFY(!service.isPrepared());

        // Changed only after the first attempt has ended, since prepare() reads this field without
        // a lock.
        script->prepareFailure.reset();
        script->segments = {{"speaker_1", 0.0625f, 2.25f}};
        const auto result = waitForTask(service.diarize(samples(100), {}));
        QCOMPARE(script->preparations.load(), 2);
        QVERIFY(service.isPrepared());
        QCOMPARE(result, (std::vector<SpeakerSegment>{{"speaker_1", 63, 2250}}));
    }

    void diarizeHandsOverSamplesAndProgressAndKeepsTheEnginesOrder()
    {
        auto script = std::make_shared<FakeDiarizationScript>();
        // Deliberately not in time order, so a service that sorted or merged by speaker would fail
        // the comparison below.
        script->segments = {{"b", 3.0f, 4.0f}, {"a", 1.0f, 2.5f}, {"b", 0.5f, 1.0f}};
        script->progress = {{0, 10}, {4, 10}, {10, 10}};
        DiarizationService service(FakeDiarizationEngine::factory(script));
        std::vector<std::pair<long long, long long>> heard;
        // Progress may arrive on another thread than the test's, so the list is guarded while it
        // grows.
        std::mutex lock;
        const auto result = waitForTask(service.diarize(samples(16000), [&](long long done, long long total) {
            std::lock_guard guard(lock);
            heard.emplace_back(done, total);
        }));
        QCOMPARE(script->lastSampleCount.load(), std::size_t(16000));
        QCOMPARE(heard, script->progress);
        QCOMPARE(result, (std::vector<SpeakerSegment>{{"b", 3000, 4000}, {"a", 1000, 2500}, {"b", 500, 1000}}));

        // The script still holds three progress reports, so this call also covers an empty
        // callback, besides an empty answer that is no error.
        script->segments.clear();
        QVERIFY(waitForTask(service.diarize(samples(10), {})).empty());
    }

    void aProcessingFailureIsThrownUnchanged()
    {
        auto script = std::make_shared<FakeDiarizationScript>();
        script->processFailure = "engine broke";
        DiarizationService service(FakeDiarizationEngine::factory(script));
        // Starts false so that a call that throws nothing fails the test too, as does a changed
        // text.
        bool thrown = false;
        try {
            waitForTask(service.diarize(samples(10), {}));
        } catch (const std::runtime_error &error) {
            thrown = std::string(error.what()) == "engine broke";
        }
        QVERIFY(thrown);
    }

    void convertsSecondsToMilliseconds()
    {
        const float nan = std::numeric_limits<float>::quiet_NaN();
        const float inf = std::numeric_limits<float>::infinity();
        // 0.0625 s is exactly 62.5 ms, so 63 and -63 show halves rounded away from zero. An end
        // before its start (1500 to 2) is kept. Segments with NaN or infinity are dropped, and so
        // is 1e30, which is finite but far beyond a 64-bit count of milliseconds.
        const auto converted = DiarizationService::toSpeakerSegments({
            {"a", 0.0625f, 2.25f},
            {"a", -0.0625f, 0.0f},
            {"b", 1.5f, 1e-3f * 1.5f},
            {"bad", nan, 1.0f},
            {"bad", 0.0f, inf},
            {"bad", 0.0f, 1e30f},
            {"c", 3600.0f, 7200.0f},
        });
        QCOMPARE(converted, (std::vector<SpeakerSegment>{
                                {"a", 63, 2250}, {"a", -63, 0}, {"b", 1500, 2}, {"c", 3600000, 7200000}}));
        QCOMPARE(std::string(DiarizationService::DiarizationError().what()),
                 std::string("Speaker diarization model is not loaded yet."));
    }

    void theBuiltInEngineNeedsNoModels()
    {
        DiarizationService service;
        // One second at 16000 samples per second: a 200 Hz sine, 80 samples a cycle, at half of
        // full scale.
        std::vector<float> tone(16000);
        for (std::size_t i = 0; i < tone.size(); ++i)
            tone[i] = 0.5f * float(std::sin(2 * M_PI * 200 * double(i) / 16000));
        const auto result = waitForTask(service.diarize(std::make_shared<const std::vector<float>>(tone), {}));
        QVERIFY(service.isPrepared());
        QCOMPARE(result.size(), std::size_t(1));
        QCOMPARE(result[0].speakerId, std::string("speaker_1"));
    }
};

// Runs on a QCoreApplication, so no display is needed. The .moc include follows because the
// Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(DiarizationServiceTest)
#include "DiarizationService_test.moc"
