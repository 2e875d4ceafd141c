#include <atomic>
#include <cmath>
#include <fstream>
#include <limits>
#include <thread>

#include <QTest>
#include <QTimer>
#include <qcoro/qcorotimer.h>

#include "Database/DatabaseManager.h"
#include "Database/MediaRepository.h"
#include "Platform/FakeTimers.h"
#include "Settings/AppSettings.h"
#include "Storage/StorageManager.h"
#include "Transcription/FakeDiarizationEngine.h"
#include "Transcription/FakeSpeechRecognizer.h"
#include "Transcription/LocalFileTranscriber.h"
#include "Transcription/TranscriptionCoordinator.h"
#include "Transcription/TranscriptionQueue.h"
#include "Transcription/WhisperTranscriber.h"
#include "testing/AppEnvironment.h"
#include "testing/MediaFixtures.h"
#include "testing/TaskWait.h"
#include "testing/TemporaryFolder.h"
#include "testing/WhisperTestModels.h"

using namespace vesk;
using vesk::testing::waitForTask;
using Phase = TranscriptionStage::Phase;
using SpeakerSegment = DiarizationService::SpeakerSegment;

namespace {

TranscriptSegment segment(std::int64_t start, std::int64_t end, const char *text = "words")
{
    return {start, end, text, {}, {}, {}};
}

std::vector<std::optional<std::int64_t>> speakersOf(const std::vector<TranscriptSegment> &segments)
{
    std::vector<std::optional<std::int64_t>> speakers;
    for (const auto &s : segments)
        speakers.push_back(s.speaker);
    return speakers;
}

/// Stage reports as they arrive, from any thread.
struct Stages {
    std::mutex lock;
    std::vector<TranscriptionStage> seen;

    StageCallback callback()
    {
        return [this](TranscriptionStage stage) {
            std::lock_guard guard(lock);
            seen.push_back(stage);
        };
    }
    std::vector<Phase> phases()
    {
        std::lock_guard guard(lock);
        std::vector<Phase> result;
        for (const auto &stage : seen)
            if (result.empty() || result.back() != stage.phase)
                result.push_back(stage.phase);
        return result;
    }
    std::size_t count()
    {
        std::lock_guard guard(lock);
        return seen.size();
    }
    bool contains(TranscriptionStage stage)
    {
        std::lock_guard guard(lock);
        return std::find(seen.begin(), seen.end(), stage) != seen.end();
    }
};

/// A dictation and the user around one job: the pause is set from the first time a worker
/// thread of the chosen phase asks, as if the dictation began right then, and lifted or
/// turned into a cancel by the test. Counts the units of work of that phase that went on
/// (each worker-thread question answered "go on").
struct PauseInPhase {
    explicit PauseInPhase(Phase phase) : pauseIn(phase) {}

    const Phase pauseIn;
    const std::thread::id uiThread = std::this_thread::get_id();
    std::atomic<Phase> current{Phase::uploading};
    std::atomic<bool> paused{false};
    std::atomic<bool> pauseSet{false};
    std::atomic<bool> cancelled{false};
    std::atomic<bool> holding{false};  ///< a worker thread of the phase found the pause set
    std::atomic<int> unitsDone{0};

    /// Follows the phase the job reports, and passes the reports on.
    StageCallback onStage(StageCallback next)
    {
        return [this, next](TranscriptionStage stage) {
            current = stage.phase == Phase::preparingDiarization ? Phase::diarizing : stage.phase;
            next(stage);
        };
    }
    JobCheck shouldPause()
    {
        return [this] {
            if (std::this_thread::get_id() == uiThread || current.load() != pauseIn)
                return paused.load();
            if (!pauseSet.exchange(true))
                paused = true;
            const bool held = paused.load();
            if (held)
                holding = true;
            else
                ++unitsDone;
            return held;
        };
    }
    JobCheck shouldAbort()
    {
        return [this] { return cancelled.load(); };
    }
};

std::string failureText(QCoro::Task<Transcript> run)
{
    try {
        waitForTask(std::move(run));
    } catch (const std::exception &error) {
        return error.what();
    }
    return "no failure";
}

} // namespace

class LocalFileTranscriberTest : public QObject {
    Q_OBJECT

private:
    vesk::testing::TemporaryFolder folder;
    StorageManager storage{folder.path() / "Vesk"};
    DatabaseManager database{storage.databaseURL()};
    MediaRepository repository{database.dbQueue()};
    FakeTimers timers;
    std::unique_ptr<FakeSpeechRecognizer> recognizer;
    std::shared_ptr<FakeDiarizationScript> script;
    std::unique_ptr<DiarizationService> diarization;
    std::shared_ptr<LocalFileTranscriber> engine;
    std::filesystem::path tenSeconds;
    /// The real engine over the real local model manager, with the model `writeModel` writes
    /// as the selected one.
    struct RealEngine {
        using ModelWriter = void (*)(const std::filesystem::path &);

        RealEngine(ModelWriter writeModel, DiarizationService &speakers, MediaRepository &repository,
                   const TimerFactory &timers)
            : model(written(models.path() / (std::string(WhisperTranscriber::defaultModelID) + ".bin"), writeModel)),
              whisper(settings, models.path(), QStringList{}, nullptr, timers),
              engine(whisper, speakers, repository, AudioFileProcessor(), timers)
        {
            whisper.setSelectedModelID(WhisperTranscriber::defaultModelID);
        }
        static std::filesystem::path written(std::filesystem::path file, ModelWriter writeModel)
        {
            writeModel(file);
            return file;
        }

        vesk::testing::TemporaryFolder models;
        std::filesystem::path model;  ///< written before the manager looks at the folder
        AppSettings settings;
        WhisperTranscriber whisper;
        LocalFileTranscriber engine;
    };
    DiarizationService writingSpeakers;
    std::unique_ptr<RealEngine> writing;
    std::vector<std::string> firstWords;
    DiarizationService noSpeakers{FakeDiarizationEngine::factory(std::make_shared<FakeDiarizationScript>())};
    std::unique_ptr<RealEngine> chunkAnswers;
    JobCheck never = [] { return false; };

    /// Two voices taking turns, 16 kHz mono, made once.
    const vesk::testing::SpeechFixture &speech()
    {
        static const vesk::testing::SpeechFixture fixture = [this] {
            const auto &lines = vesk::testing::meetingSentences();
            return vesk::testing::speakTurns({{"en-us+m3", 40, lines[0]}, {"en-us+f4", 70, lines[1]}}, 0.6,
                                             folder.path());
        }();
        return fixture;
    }
    std::int64_t speechMs() { return std::int64_t(speech().samples.size()) * 1000 / 16000; }
    std::filesystem::path speechFile()
    {
        const auto file = folder.path() / "speech.wav";
        if (!std::filesystem::exists(file))
            vesk::testing::writeFloatWav(file, speech().samples, 16000);
        return file;
    }

    /// The real engine with a model that writes, made once, after its first job (on speech)
    /// has written `firstWords`.
    LocalFileTranscriber &writingEngine()
    {
        if (!writing) {
            writing = std::make_unique<RealEngine>(vesk::testing::writeRandomWhisperModel, writingSpeakers, repository,
                                                   timers.factory());
            TranscriptionJob normal = job();
            normal.sourceURL = speechFile();
            for (const auto &segment :
                 waitForTask(writing->engine.run(normal, [](TranscriptionStage) {}, never, never)).segments)
                firstWords.push_back(segment.text);
        }
        return writing->engine;
    }

    /// The real engine with a model that answers every 30 s chunk the library decodes with one
    /// segment from the chunk's start to 29 s on, whatever the audio holds; no speakers.
    LocalFileTranscriber &chunkEngine()
    {
        if (!chunkAnswers)
            chunkAnswers = std::make_unique<RealEngine>(vesk::testing::writeChunkSegmentWhisperModel, noSpeakers,
                                                        repository, timers.factory());
        return chunkAnswers->engine;
    }

    /// A file of the kind the hostile media table names.
    std::filesystem::path hostileFile(const QString &kind)
    {
        const auto file = folder.path() / ("hostile-" + kind.toStdString() + ".wav");
        std::vector<float> samples;
        if (kind == "header only") {
        } else if (kind == "NaN" || kind == "infinity") {
            // Broken frames spread through the speech, and one run of them in the middle.
            samples = speech().samples;
            const float broken = kind == "NaN" ? std::numeric_limits<float>::quiet_NaN()
                                               : std::numeric_limits<float>::infinity();
            for (std::size_t i = 0; i < samples.size(); i += 4001)
                samples[i] = i % 2 ? broken : -broken;
            std::fill_n(samples.begin() + std::ptrdiff_t(samples.size() / 2), 800, broken);
        } else if (kind == "40 h") {
            // 8 kHz 8-bit mono: the data chunk claims 40 hours, the file holds one second.
            std::ofstream out(file, std::ios::binary);
            const auto put32 = [&](std::uint32_t value) { out.write(reinterpret_cast<const char *>(&value), 4); };
            const auto put16 = [&](std::uint16_t value) { out.write(reinterpret_cast<const char *>(&value), 2); };
            const std::uint32_t claimed = 40u * 3600u * 8000u;
            out.write("RIFF", 4);
            put32(36 + claimed);
            out.write("WAVEfmt ", 8);
            put32(16);
            put16(1);
            put16(1);
            put32(8000);
            put32(8000);
            put16(1);
            put16(8);
            out.write("data", 4);
            put32(claimed);
            for (int i = 0; i < 8000; ++i)
                out.put(char(128 + int(100 * std::sin(2 * M_PI * 300 * i / 8000.0))));
            return file;
        } else {
            samples.resize(std::size_t(kind.toInt()));
            for (std::size_t i = 0; i < samples.size(); ++i)
                samples[i] = 0.5f * float(std::sin(double(i) * 0.2));
        }
        vesk::testing::writeFloatWav(file, samples, 16000);
        return file;
    }

    TranscriptionJob job(const std::string &language = "en")
    {
        const Uuid id = Uuid::random();
        MediaItemRecord item;
        item.id = MediaRepository::key(id);
        item.kind = MediaKind::recording;
        item.createdAt = 1000;
        item.audioRelPath = "Recordings/" + item.id + ".wav";
        repository.insertMediaItem(item);
        return {id, tenSeconds, "ten.wav", language, false, TranscriptionEngine::local};
    }

private slots:
    void initTestCase()
    {
        vesk::testing::useAppSettingsIn(folder.path());
        tenSeconds = folder.path() / "ten.wav";
        std::vector<float> samples(160000);
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] = 0.3f * float(std::sin(2 * M_PI * 220 * double(i) / 16000));
        vesk::testing::writeFloatWav(tenSeconds, samples, 16000);
    }

    void init()
    {
        recognizer = std::make_unique<FakeSpeechRecognizer>();
        script = std::make_shared<FakeDiarizationScript>();
        diarization = std::make_unique<DiarizationService>(FakeDiarizationEngine::factory(script));
        engine = std::make_shared<LocalFileTranscriber>(*recognizer, *diarization, repository, AudioFileProcessor(),
                                                        timers.factory());
    }

    void aCancelledJobStopsBeforeTheFileIsOpened()
    {
        Stages stages;
        const TranscriptionJob cancelled = job();
        QCOMPARE(failureText(engine->run(cancelled, stages.callback(), [] { return true; }, never)),
                 std::string("Transcription cancelled."));
        QVERIFY(stages.phases().empty());
        QCOMPARE(recognizer->calls, 0);
        QVERIFY(!repository.hasTranscript(cancelled.id));
    }

    void aJobIsRecognisedSplitBySpeakerAndSaved()
    {
        recognizer->segments = {segment(0, 1000), segment(1000, 2000), segment(2500, 2600)};
        recognizer->percents = {0, 50, 100};
        recognizer->modelID = "ggml-large-v3-turbo-q5_0";
        script->segments = {{"speaker_1", 0.0f, 1.2f}, {"speaker_2", 1.2f, 2.0f}};
        script->progress = {{0, 4}, {4, 4}};
        Stages stages;
        const TranscriptionJob first = job("auto");

        const Transcript transcript = waitForTask(engine->run(first, stages.callback(), never, never));
        QCoreApplication::processEvents();  // the diarizing reports are posted

        QCOMPARE(recognizer->lastLanguage, QString("auto"));
        QCOMPARE(recognizer->lastSampleCount, std::size_t(160000));
        QCOMPARE(script->lastSampleCount.load(), std::size_t(160000));
        QCOMPARE(speakersOf(transcript.segments), (std::vector<std::optional<std::int64_t>>{0, 1, std::nullopt}));
        QCOMPARE(transcript.language, std::string("auto"));
        QCOMPARE(transcript.model, std::string("ggml-large-v3-turbo-q5_0"));
        QCOMPARE(transcript.durationMs, std::int64_t(10000));  // the audio's, past the last segment
        QCOMPARE(repository.loadTranscript(first.id), std::optional<Transcript>(transcript));

        QCOMPARE(stages.phases(), (std::vector<Phase>{Phase::uploading, Phase::transcribing,
                                                      Phase::preparingDiarization, Phase::diarizing}));
        QVERIFY(stages.contains(TranscriptionStage::uploading(1.0)));
        QVERIFY(stages.contains(TranscriptionStage::transcribing(0.5)));
        QVERIFY(stages.contains(TranscriptionStage::transcribing(1.0)));
        QVERIFY(stages.contains(TranscriptionStage::preparingDiarization(0.0)));
        QVERIFY(stages.contains(TranscriptionStage::diarizing(1.0)));

        // The second job finds the speaker engine prepared.
        recognizer->modelID = "ggml-base";
        recognizer->segments = {segment(0, 5000), segment(3000, 4000)};
        Stages again;
        const Transcript second = waitForTask(engine->run(job(), again.callback(), never, never));
        QCoreApplication::processEvents();
        QCOMPARE(again.phases(), (std::vector<Phase>{Phase::uploading, Phase::transcribing, Phase::diarizing}));
        QCOMPARE(second.model, std::string("ggml-base"));
        QCOMPARE(second.durationMs, std::int64_t(10000));  // the audio's, not the last or the largest end
        QCOMPARE(script->preparations.load(), 1);
    }

    void silenceGivesAnEmptyTranscriptOfTheAudiosLength()
    {
        script->segments = {{"speaker_1", 0.0f, 10.0f}};
        const TranscriptionJob silent = job();
        const Transcript transcript = waitForTask(engine->run(silent, [](TranscriptionStage) {}, never, never));
        QVERIFY(transcript.segments.empty());
        QCOMPARE(transcript.durationMs, std::int64_t(10000));
        QCOMPARE(script->processed.load(), 1);  // diarization runs all the same
        QVERIFY(repository.hasTranscript(silent.id));
    }

    void aFailedSpeakerSplitKeepsTheTextWithoutSpeakers_data()
    {
        QTest::addColumn<bool>("preparationFails");
        QTest::newRow("preparation") << true;
        QTest::newRow("processing") << false;
    }
    void aFailedSpeakerSplitKeepsTheTextWithoutSpeakers()
    {
        QFETCH(bool, preparationFails);
        recognizer->segments = {segment(0, 1000, "hello")};
        script->segments = {{"speaker_1", 0.0f, 1.0f}};
        if (preparationFails)
            script->prepareFailure = "no models";
        else
            script->processFailure = "engine broke";
        const TranscriptionJob kept = job();
        const Transcript transcript = waitForTask(engine->run(kept, [](TranscriptionStage) {}, never, never));
        QCOMPARE(transcript.segments.size(), std::size_t(1));
        QCOMPARE(transcript.segments[0].text, std::string("hello"));
        QCOMPARE(transcript.segments[0].speaker, std::optional<std::int64_t>());
        QCOMPARE(repository.loadTranscript(kept.id), std::optional<Transcript>(transcript));
    }

    void aCancelDuringDiarizationSavesNothing()
    {
        recognizer->segments = {segment(0, 1000)};
        const TranscriptionJob cancelled = job();
        // Cancelled from the moment the speaker split starts.
        const JobCheck cancelledOnceDiarizing = [script = script] { return script->processed.load() > 0; };
        QCOMPARE(failureText(engine->run(cancelled, [](TranscriptionStage) {}, cancelledOnceDiarizing, never)),
                 std::string("Transcription cancelled."));
        QCOMPARE(script->processed.load(), 1);
        QVERIFY(!repository.hasTranscript(cancelled.id));
    }

    void failuresEndTheJobAndSaveNothing()
    {
        // The file cannot be read.
        std::ofstream(folder.path() / "notes.m4a") << "not audio\n";
        TranscriptionJob unreadable = job();
        unreadable.sourceURL = folder.path() / "notes.m4a";
        QCOMPARE(failureText(engine->run(unreadable, [](TranscriptionStage) {}, never, never)),
                 std::string("The audio file is invalid or corrupted."));
        QCOMPARE(recognizer->calls, 0);
        QVERIFY(!repository.hasTranscript(unreadable.id));

        // No model.
        recognizer->failure = TranscriptionError::notReady();
        const TranscriptionJob noModel = job();
        QCOMPARE(failureText(engine->run(noModel, [](TranscriptionStage) {}, never, never)),
                 std::string("Whisper model is not loaded yet."));
        QCOMPARE(script->processed.load(), 0);
        QVERIFY(!repository.hasTranscript(noModel.id));

        // The item is gone from the library by the time the transcript is saved.
        recognizer->failure.reset();
        TranscriptionJob gone = job();
        gone.id = Uuid::random();
        QVERIFY(failureText(engine->run(gone, [](TranscriptionStage) {}, never, never)) != "no failure");
    }

    void theSpeakerPreparationTicks()
    {
        script->preparationMayEnd = false;
        Stages stages;
        QCoro::Task<Transcript> running = engine->run(job(), stages.callback(), never, never);
        const auto drive = [&]() -> QCoro::Task<Transcript> {
            while (script->preparations.load() == 0)
                co_await QCoro::sleepFor(std::chrono::milliseconds(1));
            timers.advance(std::chrono::milliseconds(1000));
            script->preparationMayEnd = true;
            co_return co_await std::move(running);
        };
        waitForTask(drive());
        QVERIFY(stages.contains(TranscriptionStage::preparingDiarization(0.95 * (1 - std::exp(-0.5 / 30)))));
        QVERIFY(stages.contains(TranscriptionStage::preparingDiarization(0.95 * (1 - std::exp(-1.0 / 30)))));
        QCOMPARE(timers.activeCount(), std::size_t(0));
    }

    void aPausedJobWaitsBeforeRecognising()
    {
        auto paused = std::make_shared<std::atomic<bool>>(true);
        int callsWhilePaused = -1;
        QTimer::singleShot(300, [&] {
            callsWhilePaused = recognizer->calls;
            *paused = false;
        });
        recognizer->segments = {segment(0, 1000)};
        const TranscriptionJob held = job();
        waitForTask(engine->run(held, [](TranscriptionStage) {}, never, [paused] { return paused->load(); }));
        QCOMPARE(callsWhilePaused, 0);
        QCOMPARE(recognizer->calls, 1);
        QVERIFY(repository.hasTranscript(held.id));
    }

    // The real decoder and speaker split, and a recogniser that asks its abort check between
    // its units of work as the library does: whichever phase the pause comes in, the job holds
    // there, reports nothing, and goes on from the same point when the pause ends.
    void aPausedJobHoldsInEveryPhase_data()
    {
        QTest::addColumn<Phase>("phase");
        QTest::newRow("decoding") << Phase::uploading;
        QTest::newRow("recognising") << Phase::transcribing;
        QTest::newRow("diarizing") << Phase::diarizing;
    }
    void aPausedJobHoldsInEveryPhase()
    {
        QFETCH(Phase, phase);
        recognizer->segments = {segment(0, 1000)};
        recognizer->abortPolls = 50;
        DiarizationService realSpeakers;
        LocalFileTranscriber local(*recognizer, realSpeakers, repository, AudioFileProcessor(), timers.factory());
        PauseInPhase dictation(phase);
        Stages stages;
        const TranscriptionJob held = job();
        std::optional<Transcript> result;
        auto running = [&]() -> QCoro::Task<> {
            result = co_await local.run(held, dictation.onStage(stages.callback()), dictation.shouldAbort(),
                                        dictation.shouldPause());
        };
        running();
        QTRY_VERIFY_WITH_TIMEOUT(dictation.holding.load(), 30'000);
        QCoreApplication::processEvents();  // reports posted before the hold began

        // Held: no unit of work goes on, no progress moves (not even the decoding ticker's), the
        // job does not end.
        const int unitsBefore = dictation.unitsDone.load();
        const int pollsBefore = recognizer->pollsDone.load();
        const std::size_t reportsBefore = stages.count();
        timers.advance(std::chrono::seconds(5));
        QTest::qWait(300);
        QCOMPARE(dictation.unitsDone.load(), unitsBefore);
        QCOMPARE(recognizer->pollsDone.load(), pollsBefore);
        QCOMPARE(stages.count(), reportsBefore);
        QVERIFY(!result);
        if (phase == Phase::transcribing)
            QVERIFY(pollsBefore < recognizer->abortPolls);

        dictation.paused = false;
        QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), 30'000);
        QVERIFY(dictation.unitsDone.load() > unitsBefore);
        // Nothing was skipped or done twice: every sample decoded, every unit recognised once,
        // the speaker split finished.
        QCOMPARE(recognizer->lastSampleCount, std::size_t(160000));
        QCOMPARE(recognizer->pollsDone.load(), recognizer->abortPolls);
        QCOMPARE(recognizer->calls, 1);
        QCoreApplication::processEvents();
        QVERIFY(stages.contains(TranscriptionStage::diarizing(1.0)));
        QCOMPARE(speakersOf(result->segments), (std::vector<std::optional<std::int64_t>>{0}));
        QCOMPARE(repository.loadTranscript(held.id), result);
    }

    // A cancel reaches a held job in every phase: it ends at once and saves nothing.
    void aCancelEndsAPausedJob_data() { aPausedJobHoldsInEveryPhase_data(); }
    void aCancelEndsAPausedJob()
    {
        QFETCH(Phase, phase);
        recognizer->segments = {segment(0, 1000)};
        recognizer->abortPolls = 50;
        DiarizationService realSpeakers;
        LocalFileTranscriber local(*recognizer, realSpeakers, repository, AudioFileProcessor(), timers.factory());
        PauseInPhase dictation(phase);
        const TranscriptionJob cancelled = job();
        std::optional<std::string> failure;
        const StageCallback ignored = dictation.onStage([](TranscriptionStage) {});
        auto running = [&]() -> QCoro::Task<> {
            try {
                co_await local.run(cancelled, ignored, dictation.shouldAbort(), dictation.shouldPause());
                failure = "no failure";
            } catch (const std::exception &error) {
                failure = error.what();
            }
        };
        running();
        QTRY_VERIFY_WITH_TIMEOUT(dictation.holding.load(), 30'000);
        dictation.cancelled = true;
        QTRY_VERIFY_WITH_TIMEOUT(failure.has_value(), 30'000);
        QCOMPARE(*failure, std::string("Transcription cancelled."));
        QVERIFY(dictation.paused.load());  // still paused: the cancel did not wait for the pause to end
        QCOMPARE(recognizer->calls, phase == Phase::uploading ? 0 : 1);
        if (phase == Phase::transcribing)
            QVERIFY(recognizer->pollsDone.load() < recognizer->abortPolls);
        QVERIFY(!repository.hasTranscript(cancelled.id));
    }

    // Another model activated while a recognition runs: the transcript names the model that
    // recognised it, not the one active by the time it is saved.
    void theTranscriptNamesTheModelThatRan()
    {
        vesk::testing::TemporaryFolder models;
        const std::filesystem::path ran = models.path() / (std::string(WhisperTranscriber::defaultModelID) + ".bin");
        vesk::testing::writeEmptyWhisperModel(ran);
        std::filesystem::copy_file(ran, models.path() / "ggml-small.bin");
        AppSettings settings;
        WhisperTranscriber whisper(settings, models.path(), QStringList{}, nullptr, timers.factory());
        LocalFileTranscriber local(whisper, *diarization, repository, AudioFileProcessor(), timers.factory());
        PauseInPhase dictation(Phase::transcribing);
        const StageCallback ignored = dictation.onStage([](TranscriptionStage) {});
        const TranscriptionJob recognised = job();
        std::optional<Transcript> result;
        auto running = [&]() -> QCoro::Task<> {
            result = co_await local.run(recognised, ignored, dictation.shouldAbort(), dictation.shouldPause());
        };
        running();
        QTRY_VERIFY_WITH_TIMEOUT(dictation.holding.load(), 30'000);
        QCOMPARE(whisper.loadedModelID(), QString(WhisperTranscriber::defaultModelID));

        bool activated = false;
        auto activating = [&]() -> QCoro::Task<> {
            co_await whisper.activate("ggml-small");
            activated = true;
        };
        activating();
        QCOMPARE(whisper.selectedModelID(), QString("ggml-small"));
        dictation.paused = false;
        QTRY_VERIFY_WITH_TIMEOUT(result.has_value() && activated, 30'000);
        QCOMPARE(whisper.loadedModelID(), QString("ggml-small"));
        QCOMPARE(result->model, std::string(WhisperTranscriber::defaultModelID));
        QCOMPARE(repository.loadTranscript(recognised.id)->model, std::string(WhisperTranscriber::defaultModelID));
    }

    // Media that once gave a transcript text no audio held, wrote out of bounds or ran out of
    // memory, through the real engine: a model that writes (random weights: dummy words for any
    // sound) and the real speaker split, each after a normal job in the same process with the
    // model still loaded. Audio too short to hold a word gives no segments at all, so none of
    // the normal job's words come back, though the model wrote some for that job.
    void hostileMedia_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("empty");  ///< no segments and no length
        QTest::addColumn<std::int64_t>("lengthMs");
        QTest::newRow("header-only WAV") << "header only" << true << std::int64_t(0);
        QTest::newRow("1 sample") << "1" << true << std::int64_t(0);
        QTest::newRow("100 samples") << "100" << true << std::int64_t(0);
        QTest::newRow("200 samples") << "200" << true << std::int64_t(0);
        QTest::newRow("float WAV with NaN inside speech") << "NaN" << false << speechMs();
        QTest::newRow("float WAV with infinities inside speech") << "infinity" << false << speechMs();
        QTest::newRow("WAV whose header claims 40 h") << "40 h" << false << std::int64_t(1000);
    }
    void hostileMedia()
    {
        QFETCH(QString, kind);
        QFETCH(bool, empty);
        QFETCH(std::int64_t, lengthMs);
        LocalFileTranscriber &local = writingEngine();
        QVERIFY2(!firstWords.empty(), "the model writes something for speech");

        TranscriptionJob hostile = job();
        hostile.sourceURL = hostileFile(kind);
        const Transcript transcript = waitForTask(local.run(hostile, [](TranscriptionStage) {}, never, never));
        QCOMPARE(repository.loadTranscript(hostile.id), std::optional<Transcript>(transcript));
        QCOMPARE(transcript.segments.empty(), empty);
        if (empty)
            QCOMPARE(transcript.durationMs, std::int64_t(0));
        for (const TranscriptSegment &segment : transcript.segments) {
            QVERIFY(segment.startMs >= 0 && segment.startMs <= segment.endMs);
            // Each window of the library is 30 s; nothing lies beyond the one the audio ends in.
            QVERIFY2(segment.endMs <= std::max<std::int64_t>(lengthMs, 30'000), qPrintable(QString::number(segment.endMs)));
        }
        if (transcript.segments.empty())
            QVERIFY(transcript.durationMs <= lengthMs);
    }

    // The library decodes audio in chunks of 30 s and may place a segment's end anywhere in
    // its chunk, past the end of the audio too: what is saved lies within the audio all the
    // same, and the transcript is as long as the audio. Through the real decoder, recogniser
    // and store, with a model that answers every chunk with one segment of 29 s (so the last
    // chunk's segment runs past the end of any audio that does not fill it), in windows of
    // about three minutes from 3.5 minutes on; short audio is padded for the library.
    void segmentsAndLengthLieWithinTheAudio_data()
    {
        QTest::addColumn<std::size_t>("samples");
        QTest::addColumn<bool>("silent");
        QTest::addColumn<QString>("language");
        constexpr std::size_t minute = 60 * 16000;
        QTest::newRow("25 ms") << std::size_t(400) << false << "en";
        QTest::newRow("112 ms") << std::size_t(1792) << false << "auto";
        QTest::newRow("3.0 minutes") << 3 * minute << false << "en";
        QTest::newRow("3.5 minutes") << 7 * minute / 2 << false << "auto";
        QTest::newRow("6.0 minutes") << 6 * minute << false << "en";
        QTest::newRow("10 minutes of silence") << 10 * minute << true << "auto";
    }
    void segmentsAndLengthLieWithinTheAudio()
    {
        QFETCH(std::size_t, samples);
        QFETCH(bool, silent);
        QFETCH(QString, language);
        // A tone that swells and fades, so that the windows are cut where it is quiet.
        std::vector<float> audio(samples, 0.0f);
        if (!silent)
            for (std::size_t i = 0; i < samples; ++i) {
                const double t = double(i) / 16000;
                audio[i] = float(0.3 * std::sin(2 * M_PI * 220 * t) * (0.55 + 0.45 * std::sin(2 * M_PI * t / 7.3)));
            }
        TranscriptionJob heard = job(language.toStdString());
        heard.sourceURL = folder.path() / "chunks.wav";
        vesk::testing::writeFloatWav(heard.sourceURL, audio, 16000);
        audio = {};

        const Transcript transcript = waitForTask(chunkEngine().run(heard, [](TranscriptionStage) {}, never, never));
        std::filesystem::remove(heard.sourceURL);
        const std::optional<Transcript> saved = repository.loadTranscript(heard.id);
        QVERIFY(saved);
        QCOMPARE(*saved, transcript);

        const std::int64_t lengthMs = std::int64_t(samples) / 16;
        QCOMPARE(saved->durationMs, lengthMs);
        QVERIFY(!saved->segments.empty());
        QCOMPARE(saved->segments.front().startMs, std::int64_t(0));
        std::int64_t previousStart = 0;
        for (const TranscriptSegment &segment : saved->segments) {
            const QString where = QString("[%1, %2] of %3 ms").arg(segment.startMs).arg(segment.endMs).arg(lengthMs);
            QVERIFY2(segment.startMs >= previousStart, qPrintable(where));
            QVERIFY2(segment.startMs < segment.endMs, qPrintable(where));
            QVERIFY2(segment.endMs <= lengthMs, qPrintable(where));
            // A new segment every chunk: 30 s on, or where the next window begins, which the
            // library's last chunk of a window (one that reaches its last 100 ms) is short of.
            QVERIFY2(segment.startMs - previousStart <= 30'100, qPrintable(where));
            QCOMPARE(segment.text, "[token " + std::to_string(vesk::testing::chunkSegmentToken) + "]");
            previousStart = segment.startMs;
        }
        QVERIFY(lengthMs - saved->segments.back().endMs < 30'000);
    }

    void twoVoicesThroughTheQueueGetTwoSpeakers()
    {
        // Real speech of two voices, the real speaker split; the recogniser hears one segment
        // per turn, exactly where the turns are.
        const auto &lines = vesk::testing::meetingSentences();
        const auto fixture = vesk::testing::speakTurns({{"en-us+m3", 40, lines[0]},
                                                        {"en-us+f4", 70, lines[1]},
                                                        {"en-us+m3", 40, lines[2]},
                                                        {"en-us+f4", 70, lines[3]}},
                                                       0.6, folder.path());
        TranscriptionJob spoken = job();
        spoken.sourceURL = folder.path() / "meeting.wav";
        vesk::testing::writeFloatWav(spoken.sourceURL, fixture.samples, 16000);
        for (const auto &turn : fixture.turns)
            recognizer->segments.push_back(
                segment(std::llround(turn.start * 1000), std::llround(turn.end * 1000), turn.speaker.c_str()));

        DiarizationService realSpeakers;
        auto local = std::make_shared<LocalFileTranscriber>(*recognizer, realSpeakers, repository);
        TranscriptionCoordinator coordinator;
        TranscriptionQueue queue(nullptr, local, coordinator);
        queue.enqueue(spoken);
        QVERIFY(QTest::qWaitFor([&] { return queue.states().empty(); }, 60000));

        const std::optional<Transcript> saved = repository.loadTranscript(spoken.id);
        QVERIFY(saved);
        QCOMPARE(speakersOf(saved->segments), (std::vector<std::optional<std::int64_t>>{0, 1, 0, 1}));
    }

    void assignsTheSpeakerThatOverlapsMost_data()
    {
        QTest::addColumn<std::vector<TranscriptSegment>>("segments");
        QTest::addColumn<std::vector<SpeakerSegment>>("speakers");
        QTest::addColumn<std::vector<std::optional<std::int64_t>>>("expected");
        const std::vector<TranscriptSegment> two{segment(0, 1000), segment(1000, 2000)};
        using Expected = std::vector<std::optional<std::int64_t>>;
        QTest::newRow("longest overlap wins") << two
            << std::vector<SpeakerSegment>{{"s_1", 0, 1200}, {"s_2", 1200, 2000}} << Expected{0, 1};
        QTest::newRow("touching does not count") << two
            << std::vector<SpeakerSegment>{{"s_2", 1000, 2000}} << Expected{std::nullopt, 1};
        QTest::newRow("overlaps add up per speaker") << std::vector<TranscriptSegment>{segment(0, 1000)}
            << std::vector<SpeakerSegment>{{"s_1", 0, 300}, {"s_2", 300, 700}, {"s_1", 700, 1000}} << Expected{0};
        QTest::newRow("ids without numbers in order of appearance")
            << std::vector<TranscriptSegment>{segment(0, 10), segment(10, 20), segment(20, 30)}
            << std::vector<SpeakerSegment>{{"A", 0, 10}, {"B", 10, 20}, {"A", 20, 30}} << Expected{0, 1, 0};
        QTest::newRow("a non-number after the underscore uses the table")
            << two << std::vector<SpeakerSegment>{{"s_x", 0, 1000}, {"s_3", 1000, 2000}} << Expected{0, 2};
        QTest::newRow("no speaker segments")
            << two << std::vector<SpeakerSegment>{} << Expected{std::nullopt, std::nullopt};
        QTest::newRow("zero, empty, signed and huge numbers never go negative")
            << std::vector<TranscriptSegment>{segment(0, 10), segment(10, 20), segment(20, 30), segment(30, 40),
                                              segment(40, 50)}
            << std::vector<SpeakerSegment>{{"x_0", 0, 10}, {"speaker_", 10, 20}, {"s_-4", 20, 30},
                                           {"s_99999999999999999999", 30, 40}, {"s_+2", 40, 50}}
            << Expected{0, 1, 2, 3, 1};
        QTest::newRow("extreme times do not overflow") << std::vector<TranscriptSegment>{segment(0, 1000)}
            << std::vector<SpeakerSegment>{{"s_1", std::numeric_limits<std::int64_t>::min(), 500},
                                           {"s_2", 400, std::numeric_limits<std::int64_t>::max()}}
            << Expected{1};
    }
    void assignsTheSpeakerThatOverlapsMost()
    {
        QFETCH(std::vector<TranscriptSegment>, segments);
        QFETCH(std::vector<SpeakerSegment>, speakers);
        QFETCH(std::vector<std::optional<std::int64_t>>, expected);
        const auto assigned = LocalFileTranscriber::assignSpeakers(segments, speakers);
        QCOMPARE(speakersOf(assigned), expected);
        for (std::size_t i = 0; i < assigned.size(); ++i)
            QCOMPARE(assigned[i].text, segments[i].text);
    }
};

QTEST_GUILESS_MAIN(LocalFileTranscriberTest)
#include "LocalFileTranscriber_test.moc"
