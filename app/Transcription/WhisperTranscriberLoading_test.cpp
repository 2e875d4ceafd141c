#include <fstream>
#include <stdexcept>

#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include "Log/Log.h"
#include "Platform/FakeTimers.h"
#include "Settings/AppSettings.h"
#include "Transcription/WhisperTranscriber.h"
#include "testing/AppEnvironment.h"
#include "testing/TaskWait.h"
#include "testing/TemporaryFolder.h"
#include "testing/WhisperTestModels.h"

using namespace vesk;
using namespace std::chrono_literals;
using testing::waitForTask;
namespace fs = std::filesystem;
using LoadState = WhisperTranscriber::ActiveLoadState;

namespace {

MonoSamples silence()
{
    return std::make_shared<const std::vector<float>>(16000, 0.0f);
}

/// Runs the recognition to its end; gives the error text, or nothing on success.
std::optional<QString> recognitionError(WhisperTranscriber &whisper, JobCheck shouldAbort = {})
{
    try {
        waitForTask(whisper.transcribeSegments(silence(), "auto", {}, std::move(shouldAbort)));
        return std::nullopt;
    } catch (const TranscriptionError &error) {
        return QString::fromUtf8(error.what());
    }
}

} // namespace

class WhisperTranscriberLoadingTest : public QObject {
    Q_OBJECT

    testing::TemporaryFolder folder_;
    fs::path emptyModel_;
    std::unique_ptr<testing::TemporaryFolder> models_;
    std::unique_ptr<AppSettings> settings_;
    std::unique_ptr<FakeTimers> timers_;

    fs::path modelFile(const QString &id) const { return models_->path() / (id.toStdString() + ".bin"); }
    void installModel(const QString &id) const { fs::copy_file(emptyModel_, modelFile(id), fs::copy_options::overwrite_existing); }
    std::unique_ptr<WhisperTranscriber> makeWhisper()
    {
        return std::make_unique<WhisperTranscriber>(*settings_, models_->path(), QStringList{}, nullptr,
                                                    timers_->factory());
    }

private slots:
    void initTestCase()
    {
        testing::useAppSettingsIn(folder_.path());
        emptyModel_ = folder_.path() / "empty.bin";
        testing::writeEmptyWhisperModel(emptyModel_);
    }
    void init()
    {
        QSettings().clear();
        models_ = std::make_unique<testing::TemporaryFolder>();
        settings_ = std::make_unique<AppSettings>();
        timers_ = std::make_unique<FakeTimers>();
    }

    void notDownloadedIsNotReady()
    {
        const auto whisper = makeWhisper();
        QCOMPARE(recognitionError(*whisper), "Whisper model is not loaded yet.");
        QCOMPARE(whisper->activeLoadState(), LoadState::idle);
        QVERIFY(!whisper->loadedModelID());
    }

    void concurrentRecognitionsShareOneLoad()
    {
        installModel(WhisperTranscriber::defaultModelID);
        const auto whisper = makeWhisper();
        QList<LoadState> seen;
        connect(whisper.get(), &WhisperTranscriber::activeLoadStateChanged, this,
                [&] { seen.append(whisper->activeLoadState()); });

        int finished = 0;
        auto recognise = [&]() -> QCoro::Task<> {
            const auto recognised = co_await whisper->transcribeSegments(silence(), "de", {}, {});
            if (recognised.segments.empty())
                ++finished;
        };
        recognise();
        recognise();
        QTRY_COMPARE_WITH_TIMEOUT(finished, 2, 30'000);
        QCOMPARE(seen, (QList<LoadState>{LoadState::loading, LoadState::ready}));
        QCOMPARE(whisper->loadedModelID(), WhisperTranscriber::defaultModelID);
        QVERIFY(whisper->modelErrors().empty());
    }

    void rejectedModelFileIsRecordedUntilTheNextAttempt()
    {
        std::ofstream(modelFile(WhisperTranscriber::defaultModelID)) << std::string(2'000'000, 'x');
        const auto whisper = makeWhisper();
        QCOMPARE(recognitionError(*whisper), "Failed to load model \u2014 tap Activate to retry");
        QCOMPARE(whisper->activeLoadState(), LoadState::idle);
        QCOMPARE(whisper->modelErrors().at(WhisperTranscriber::defaultModelID),
                 "Failed to load model \u2014 tap Activate to retry");
        QCOMPARE(whisper->status(WhisperTranscriber::defaultModelID).kind,
                 WhisperTranscriber::ModelStatus::Kind::failed);

        // The next attempt clears the error as it starts.
        installModel(WhisperTranscriber::defaultModelID);
        QSignalSpy errors(whisper.get(), &WhisperTranscriber::modelErrorsChanged);
        QCOMPARE(recognitionError(*whisper), std::nullopt);
        QCOMPARE(errors.count(), 1);
        QVERIFY(whisper->modelErrors().empty());
        QCOMPARE(whisper->activeLoadState(), LoadState::ready);
    }

    void idleUnloadAfterFiveMinutes()
    {
        installModel(WhisperTranscriber::defaultModelID);
        const auto whisper = makeWhisper();
        waitForTask(whisper->ensureActiveLoaded());
        QCOMPARE(whisper->activeLoadState(), LoadState::ready);
        QCOMPARE(timers_->activeCount(), 0u);  // loaded by activation: stays until a recognition ended

        QCOMPARE(recognitionError(*whisper), std::nullopt);
        timers_->advance(299s);
        QCOMPARE(whisper->activeLoadState(), LoadState::ready);
        QCOMPARE(recognitionError(*whisper), std::nullopt);  // starts the five minutes over
        timers_->advance(299s);
        QCOMPARE(whisper->activeLoadState(), LoadState::ready);
        timers_->advance(2s);
        QCOMPARE(whisper->activeLoadState(), LoadState::idle);
        QVERIFY(!whisper->loadedModelID());

        // The next recognition loads it again.
        QSignalSpy states(whisper.get(), &WhisperTranscriber::activeLoadStateChanged);
        QCOMPARE(recognitionError(*whisper), std::nullopt);
        QCOMPARE(states.count(), 2);
        QCOMPARE(whisper->loadedModelID(), WhisperTranscriber::defaultModelID);
    }

    void abortedRecognitionArmsTheIdleUnload()
    {
        installModel(WhisperTranscriber::defaultModelID);
        const auto whisper = makeWhisper();
        QCOMPARE(recognitionError(*whisper, [] { return true; }), "Transcription cancelled.");
        QVERIFY(timers_->activeCount() == 1);
        timers_->advance(300s);
        QCOMPARE(whisper->activeLoadState(), LoadState::idle);
    }

    // The library throws on some models. The recognition fails with a text of its own, no longer
    // counts as running, and arms the idle unload as any other ending does.
    void aThrowingRecognitionFailsAndArmsTheIdleUnload()
    {
        installModel(WhisperTranscriber::defaultModelID);
        const auto whisper = makeWhisper();
        const auto sink = std::make_shared<log::MemorySink>();
        log::addSink(sink);
        std::optional<QString> error;
        try {
            waitForTask(whisper->transcribeSegments(
                silence(), "auto", [](int) { throw std::out_of_range("map::at"); }, {}));
        } catch (const TranscriptionError &thrown) {
            error = QString::fromUtf8(thrown.what());
        }
        log::removeSink(sink);
        QCOMPARE(error, "Speech recognition failed.");
        QVERIFY(sink->contains("Recognition failed: map::at"));
        // Counted no more: the idle unload is armed, and when it fires it unloads.
        QCOMPARE(timers_->activeCount(), 1u);
        timers_->advance(300s);
        QCOMPARE(whisper->activeLoadState(), LoadState::idle);
        QVERIFY(!whisper->loadedModelID());

        // The next recognition loads the model again and succeeds.
        QCOMPARE(recognitionError(*whisper), std::nullopt);
        QCOMPARE(whisper->loadedModelID(), WhisperTranscriber::defaultModelID);
    }

    void selectionChangedDuringTheLoad()
    {
        installModel(WhisperTranscriber::defaultModelID);
        const auto whisper = makeWhisper();
        bool done = false;
        auto load = [&]() -> QCoro::Task<> {
            co_await whisper->ensureActiveLoaded();
            done = true;
        };
        load();
        QCOMPARE(whisper->activeLoadState(), LoadState::loading);
        whisper->setSelectedModelID("ggml-small");
        QTRY_VERIFY_WITH_TIMEOUT(done, 30'000);
        // The finished context was released instead of installed, and the old attempt left the
        // state to the new selection's load.
        QVERIFY(!whisper->loadedModelID());
        QCOMPARE(whisper->activeLoadState(), LoadState::loading);
        QVERIFY(whisper->modelErrors().empty());
    }
};

QTEST_GUILESS_MAIN(WhisperTranscriberLoadingTest)
#include "WhisperTranscriberLoading_test.moc"
