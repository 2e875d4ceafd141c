/*
 * Checks how the transcriber loads a model from disk, shares, refuses and unloads it, with no
 * network involved. A test copies a generated model into a fresh models folder under the default
 * id, damages it if need be, and builds its own transcriber on fake timers. Recognitions over
 * silence then trigger the load, and their error text, the load state and the log show the
 * outcome. The generated originals are kept in a folder of their own, so damage done to a copy
 * does not reach the next test. Idle time passes only when a test advances the timers.
 */
#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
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

// 16,000 zero samples are one second at the 16 kHz whisper models expect.
MonoSamples silence()
{
    return std::make_shared<const std::vector<float>>(16000, 0.0f);
}

/// Runs the recognition to its end; gives the error text, or nothing on success.
std::optional<QString> recognitionError(WhisperTranscriber &whisper, JobCheck shouldAbort = {})
{
    // `waitForTask` hands on the exception the coroutine ended with. Only `TranscriptionError`
    // becomes a text here; another type leaves this function and fails the test, so a raw library
    // exception cannot pass for a proper error.
    try {
        waitForTask(whisper.transcribeSegments(silence(), "auto", {}, std::move(shouldAbort)));
        return std::nullopt;
    } catch (const TranscriptionError &error) {
        return QString::fromUtf8(error.what());
    }
}

/// Byte offsets in a model file: the magic, then the hyperparameters, the mel filters (80 by
/// 201 floats here) and the vocabulary's size.
enum Offset : std::streamoff {
    // The values are 32-bit integers one after the other: `mels` at 40 and `ftype` at 44 are the
    // last two hyperparameters, which end at byte 48.
    magic = 0,
    vocabulary = 4,
    audioState = 12,
    audioLayers = 20,
    textState = 28,
    mels = 40,
    ftype = 44,
    // 48 bytes of magic and hyperparameters and 8 for the filters' two dimensions make 56; the
    // filters add 80 * 201 * 4 = 64,320, so the count lies at 64,376. It holds for models with 80
    // mel bands.
    tokenCount = 56 + 80 * 201 * 4,
};

void patchInt32(const fs::path &file, std::streamoff offset, std::int32_t value)
{
    // Opening for reading and writing keeps the content; with `out` alone the file would be
    // emptied.
    std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(offset);
    out.write(reinterpret_cast<const char *>(&value), sizeof value);
    // One check covers all three steps, since a failed open or seek leaves the stream in error and
    // the write then does nothing.
    if (!out)
        throw std::runtime_error("cannot patch " + file.string());
}

/// Where `name` first appears in the file.
std::streamoff offsetOf(const fs::path &file, const std::string &name)
{
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Only the first match counts, so a name that is also part of an earlier one would lead to the
    // wrong place. A missing name throws, so that no row patches an arbitrary offset.
    const auto at = bytes.find(name);
    if (at == std::string::npos)
        throw std::runtime_error(name + " is not in " + file.string());
    return std::streamoff(at);
}

/// A model file damaged in one way, made from the empty model or, `weighted`, the one with
/// weights.
struct DamagedModel {
    const char *name;
    // Needed by damage that looks for a tensor by its name.
    bool weighted;
    // Changes the given file in place, so it must be handed a copy.
    std::function<void(const fs::path &)> damage;
};

const std::vector<DamagedModel> &damagedModels()
{
    // In the tensor rows the offsets count back from the name. A tensor's header is three 32-bit
    // values (number of dimensions, length of the name, type), then the dimensions, then the name.
    // With two dimensions the number of them starts 20 bytes before the name, the type 12 and the
    // last dimension 4. Cutting 6 bytes before a name therefore ends the file among the
    // dimensions.
    static const std::vector<DamagedModel> models{
        {"wrong magic", false, [](const fs::path &f) { patchInt32(f, magic, 0x46464952); }},
        {"ftype 4", false, [](const fs::path &f) { patchInt32(f, ftype, 4); }},
        {"ftype 5", false, [](const fs::path &f) { patchInt32(f, ftype, 5); }},
        {"ftype 6", false, [](const fs::path &f) { patchInt32(f, ftype, 6); }},
        {"ftype 99", false, [](const fs::path &f) { patchInt32(f, ftype, 99); }},
        {"ftype -1", false, [](const fs::path &f) { patchInt32(f, ftype, -1); }},
        {"vocabulary of 3 tokens", false, [](const fs::path &f) { patchInt32(f, vocabulary, 3); }},
        {"width beyond any model", false,
         [](const fs::path &f) {
             // Both widths change together, to 1,048,576, so they still agree and it is their size
             // that gets the file refused. The next row covers widths that differ.
             patchInt32(f, audioState, 1 << 20);
             patchInt32(f, textState, 1 << 20);
         }},
        {"encoder and decoder widths differ", false, [](const fs::path &f) { patchInt32(f, textState, 128); }},
        {"a thousand layers", false, [](const fs::path &f) { patchInt32(f, audioLayers, 1000); }},
        {"no mel bands", false, [](const fs::path &f) { patchInt32(f, mels, 0); }},
        {"a vocabulary of a billion tokens", false, [](const fs::path &f) { patchInt32(f, tokenCount, 1 << 30); }},
        // Files of 1,000,000 bytes and less count as not downloaded and are never loaded.
        {"cut short in the vocabulary", false, [](const fs::path &f) { fs::resize_file(f, 1'000'001); }},
        {"cut short in a tensor's header", true,
         [](const fs::path &f) { fs::resize_file(f, std::uintmax_t(offsetOf(f, "encoder.conv1.weight") - 6)); }},
        {"cut short in the last weights", true, [](const fs::path &f) { fs::resize_file(f, fs::file_size(f) - 1000); }},
        {"a tensor of five dimensions", true,
         [](const fs::path &f) { patchInt32(f, offsetOf(f, "encoder.positional_embedding") - 20, 5); }},
        {"a tensor of an unknown type", true,
         [](const fs::path &f) { patchInt32(f, offsetOf(f, "encoder.positional_embedding") - 12, 4); }},
        {"a tensor larger than the file", true,
         [](const fs::path &f) { patchInt32(f, offsetOf(f, "decoder.token_embedding.weight") - 4, 1 << 20); }},
    };
    return models;
}

} // namespace

class WhisperTranscriberLoadingTest : public QObject {
    Q_OBJECT

    testing::TemporaryFolder folder_;
    // The original that tests copy from; it is written once and not changed afterwards.
    fs::path emptyModel_;
    std::unique_ptr<testing::TemporaryFolder> models_;
    std::unique_ptr<AppSettings> settings_;
    // New for each test, so armed timers and advanced time do not carry over.
    std::unique_ptr<FakeTimers> timers_;

    fs::path modelFile(const QString &id) const { return models_->path() / (id.toStdString() + ".bin"); }
    /// The model with weights, written once when a test first needs it.
    fs::path weightedModel()
    {
        // Kept in `folder_`, which lasts for the whole run, while `models_` is replaced before
        // each test.
        const fs::path file = folder_.path() / "weighted.bin";
        if (!fs::exists(file))
            testing::writeRandomWhisperModel(file);
        return file;
    }
    // Overwriting lets a test put a good model in the place of a rejected one.
    void installModel(const QString &id) const { fs::copy_file(emptyModel_, modelFile(id), fs::copy_options::overwrite_existing); }
    // The transcriber works with the current settings, folder and timers. Tests hold it in a local
    // variable, so it is gone before `init` replaces them.
    std::unique_ptr<WhisperTranscriber> makeWhisper()
    {
        return std::make_unique<WhisperTranscriber>(*settings_, models_->path(), QStringList{}, nullptr,
                                                    timers_->factory());
    }

private slots:
    void initTestCase()
    {
        // Has to precede the `QSettings().clear()` in `init`, which acts on the store in force.
        testing::useAppSettingsIn(folder_.path());
        emptyModel_ = folder_.path() / "empty.bin";
        testing::writeEmptyWhisperModel(emptyModel_);
    }
    void init()
    {
        // With no selection stored, the default model is the active one, which is why the tests
        // install their files under `defaultModelID`.
        QSettings().clear();
        models_ = std::make_unique<testing::TemporaryFolder>();
        settings_ = std::make_unique<AppSettings>();
        timers_ = std::make_unique<FakeTimers>();
    }

    void notDownloadedIsNotReady()
    {
        const auto whisper = makeWhisper();
        // With no file there is nothing to try: the text differs from that of a failed load, and
        // the state stays idle.
        QCOMPARE(recognitionError(*whisper), "Whisper model is not loaded yet.");
        QCOMPARE(whisper->activeLoadState(), LoadState::idle);
        QVERIFY(!whisper->loadedModelID());
    }

    void concurrentRecognitionsShareOneLoad()
    {
        installModel(WhisperTranscriber::defaultModelID);
        const auto whisper = makeWhisper();
        // Records the state at each change, so a second load would show as a second `loading` even
        // if it ended well.
        QList<LoadState> seen;
        connect(whisper.get(), &WhisperTranscriber::activeLoadStateChanged, this,
                [&] { seen.append(whisper->activeLoadState()); });

        int finished = 0;
        // An exception or an unexpected segment keeps `finished` from being raised, and the wait
        // below then times out.
        auto recognise = [&]() -> QCoro::Task<> {
            const auto recognised = co_await whisper->transcribeSegments(silence(), "de", {}, {});
            if (recognised.segments.empty())
                ++finished;
        };
        // The first call runs until it waits for the load; the second finds that load under way
        // and joins it.
        recognise();
        recognise();
        QTRY_COMPARE_WITH_TIMEOUT(finished, 2, 30'000);
        QCOMPARE(seen, (QList<LoadState>{LoadState::loading, LoadState::ready}));
        QCOMPARE(whisper->loadedModelID(), WhisperTranscriber::defaultModelID);
        QVERIFY(whisper->modelErrors().empty());
    }

    void rejectedModelFileIsRecordedUntilTheNextAttempt()
    {
        // Two million bytes are enough to count as a downloaded model, so the load is really
        // attempted. A smaller file would give the "not loaded yet" error instead.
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
        // Created after the first failure, so it counts what the second attempt does: one signal
        // for clearing the error and none for the success.
        QSignalSpy errors(whisper.get(), &WhisperTranscriber::modelErrorsChanged);
        QCOMPARE(recognitionError(*whisper), std::nullopt);
        QCOMPARE(errors.count(), 1);
        QVERIFY(whisper->modelErrors().empty());
        QCOMPARE(whisper->activeLoadState(), LoadState::ready);
    }

    // Each of these once ended the process inside the library, or loaded damaged weights: the
    // library never sees them, and they fail as any file it cannot load.
    void damagedModelFilesGiveTheLoadError_data()
    {
        // The column holds a position in `damagedModels()`, as the entries carry functions; both
        // functions must see the same list in the same order.
        QTest::addColumn<int>("index");
        for (std::size_t i = 0; i < damagedModels().size(); ++i)
            QTest::newRow(damagedModels()[i].name) << int(i);
    }
    void damagedModelFilesGiveTheLoadError()
    {
        QFETCH(int, index);
        const DamagedModel &model = damagedModels()[std::size_t(index)];
        const fs::path file = modelFile(WhisperTranscriber::defaultModelID);
        // Each row gets its own undamaged copy under the default id, so the rows do not depend on
        // one another.
        fs::copy_file(model.weighted ? weightedModel() : emptyModel_, file, fs::copy_options::overwrite_existing);
        model.damage(file);
        const auto sink = std::make_shared<log::MemorySink>();
        log::addSink(sink);
        const auto whisper = makeWhisper();
        const std::optional<QString> error = recognitionError(*whisper);
        // Taken out before the first check, because a failing QCOMPARE returns at once and would
        // leave the sink registered for later tests.
        log::removeSink(sink);
        QCOMPARE(error, "Failed to load model \u2014 tap Activate to retry");
        QCOMPARE(whisper->activeLoadState(), LoadState::idle);
        // Tells a refusal made before the library is called from a load that failed inside it,
        // since the user sees the same text for both. What follows the colon depends on the damage
        // and is not compared.
        const std::string refused = "Refusing the model file " + file.filename().string() + ": ";
        const auto entries = sink->entries();
        QVERIFY(std::any_of(entries.begin(), entries.end(),
                            [&](const log::Entry &entry) { return entry.message.starts_with(refused); }));
        QVERIFY(fs::exists(file));  // a file on the disk is the user's: only a download is removed
    }

    // The undamaged models load, the one with weights included.
    void wholeModelFilesLoad()
    {
        for (const fs::path &model : {emptyModel_, weightedModel()}) {
            fs::copy_file(model, modelFile(WhisperTranscriber::defaultModelID), fs::copy_options::overwrite_existing);
            // A new transcriber for each file; one that already had the first model loaded would
            // not have to read the second.
            const auto whisper = makeWhisper();
            waitForTask(whisper->ensureActiveLoaded());
            QCOMPARE(whisper->activeLoadState(), LoadState::ready);
            QVERIFY(whisper->modelErrors().empty());
        }
    }

    void idleUnloadAfterFiveMinutes()
    {
        installModel(WhisperTranscriber::defaultModelID);
        const auto whisper = makeWhisper();
        waitForTask(whisper->ensureActiveLoaded());
        QCOMPARE(whisper->activeLoadState(), LoadState::ready);
        QCOMPARE(timers_->activeCount(), 0u);  // loaded by activation: stays until a recognition ended

        QCOMPARE(recognitionError(*whisper), std::nullopt);
        // One second short of the 300 after which the model is unloaded.
        timers_->advance(299s);
        QCOMPARE(whisper->activeLoadState(), LoadState::ready);
        QCOMPARE(recognitionError(*whisper), std::nullopt);  // starts the five minutes over
        // 598 seconds after the first recognition but 299 after the second, so the model is still
        // loaded only if the second one restarted the count.
        timers_->advance(299s);
        QCOMPARE(whisper->activeLoadState(), LoadState::ready);
        // Brings the time since the second recognition to 301 seconds, past the limit.
        timers_->advance(2s);
        QCOMPARE(whisper->activeLoadState(), LoadState::idle);
        QVERIFY(!whisper->loadedModelID());

        // The next recognition loads it again.
        QSignalSpy states(whisper.get(), &WhisperTranscriber::activeLoadStateChanged);
        QCOMPARE(recognitionError(*whisper), std::nullopt);
        // Two changes, to `loading` and then to `ready`.
        QCOMPARE(states.count(), 2);
        QCOMPARE(whisper->loadedModelID(), WhisperTranscriber::defaultModelID);
    }

    void abortedRecognitionArmsTheIdleUnload()
    {
        installModel(WhisperTranscriber::defaultModelID);
        const auto whisper = makeWhisper();
        // The check asks for an abort from the first time it is called. The model has been loaded
        // by then, so the cancelled run must still arm the timer that unloads it.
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
            // The exception comes from the callback, which runs inside the recognition, and so
            // takes the path of one thrown by the library. As `std::out_of_range` is not caught
            // here, the test also shows that it is turned into a `TranscriptionError`.
            waitForTask(whisper->transcribeSegments(
                silence(), "auto", [](int) { throw std::out_of_range("map::at"); }, {}));
        } catch (const TranscriptionError &thrown) {
            error = QString::fromUtf8(thrown.what());
        }
        log::removeSink(sink);
        QCOMPARE(error, "Speech recognition failed.");
        // The exception's own text goes to the log, while the caller gets the general one.
        QVERIFY(sink->contains("Recognition failed: map::at"));
        // Counted no more: the idle unload is armed, and when it fires it unloads.
        QCOMPARE(timers_->activeCount(), 1u);
        // A run still counted as active would keep the model loaded when the timer fires, so
        // reaching `idle` shows that the count went back down.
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
        // Runs up to the first suspension, so the state is already `loading` when the call
        // returns. The selection then changes before the event loop can deliver the finished load.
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

// Finished loads are delivered through an event loop, which a core application provides without a
// display.
QTEST_GUILESS_MAIN(WhisperTranscriberLoadingTest)
#include "WhisperTranscriberLoading_test.moc"
