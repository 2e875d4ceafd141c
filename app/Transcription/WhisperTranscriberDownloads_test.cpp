/*
 * Runs model downloads against a scripted HTTP server on loopback and compares what ends up on
 * disk with what the transcriber reports. A test queues replies for a model's address, starts a
 * download, activation or deletion, lets the event loop carry it to its end, then checks the
 * models folder, the recorded errors, the status and the number of requests. `init` gives each
 * test its own server, models folder, settings and transcriber, and `cleanup` takes the
 * transcriber down before the server. Tests that put a file in place by hand depend on whether
 * that happens before or after the download has started.
 */
#include <cstring>
#include <fstream>

#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

#include "Platform/FakeTimers.h"
#include "Settings/AppSettings.h"
#include "Transcription/WhisperTranscriber.h"
#include "testing/AppEnvironment.h"
#include "testing/FakeCloudService.h"
#include "testing/FileModes.h"
#include "testing/TaskWait.h"
#include "testing/TemporaryFolder.h"
#include "testing/WhisperTestModels.h"

using namespace vesk;
using namespace std::chrono_literals;
using testing::FakeReply;
using testing::waitForTask;
namespace fs = std::filesystem;
using Kind = WhisperTranscriber::ModelStatus::Kind;
using LoadState = WhisperTranscriber::ActiveLoadState;

namespace {

// An id is also the stem of the model's file name, on the hub and in the models folder. This one
// is not the selected model at the start of a test; `turbo` is.
const QString small = QStringLiteral("ggml-small");
const QByteArray smallPath = "/hub/resolve/main/ggml-small.bin";
const QString turbo = QString::fromLatin1(WhisperTranscriber::defaultModelID);
// Spelled out by hand, so it has to follow `defaultModelID` when that changes; otherwise replies
// scripted here are not the ones `activate(turbo)` asks for.
const QByteArray turboPath = "/hub/resolve/main/ggml-large-v3-turbo-q5_0.bin";

// A file that is missing or cannot be opened reads as empty, so comparing it with a model's bytes
// fails the test instead of ending it early.
QByteArray readFile(const fs::path &file)
{
    QFile in(QString::fromStdString(file.string()));
    return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
}

FakeReply modelReply(QByteArray body)
{
    return FakeReply{200, std::move(body), "application/octet-stream"};
}

} // namespace

// Test data columns store their values by meta type; `failures` keeps whole replies in one.
Q_DECLARE_METATYPE(FakeReply)

/// The model hub is the fake cloud service on loopback, answering the models' addresses.
class WhisperTranscriberDownloadsTest : public QObject {
    Q_OBJECT

    testing::TemporaryFolder folder_;
    QByteArray model_;  // an empty model, larger than 1,000,000 bytes
    // Replaced in `init`, so scripted replies and counted requests do not carry over from one test
    // to the next.
    std::unique_ptr<testing::FakeCloudService> hub_;
    std::unique_ptr<testing::TemporaryFolder> models_;
    std::unique_ptr<AppSettings> settings_;
    FakeTimers timers_;
    std::unique_ptr<WhisperTranscriber> whisper_;

    // Must name files as the transcriber does: "ggml-small" becomes "ggml-small.bin" directly in
    // the models folder.
    fs::path modelFile(const QString &id) const { return models_->path() / (id.toStdString() + ".bin"); }
    int requestCount(const QByteArray &path) const { return int(hub_->requests("GET", path).size()); }
    /// Everything in the models folder but the model files themselves.
    QStringList strayFiles() const
    {
        // Judged by extension alone, so whatever a transfer leaves under a name not ending in
        // ".bin" shows up here, folders included. Names are returned rather than a count.
        QStringList stray;
        for (const auto &entry : fs::directory_iterator(models_->path()))
            if (entry.path().extension() != ".bin")
                stray.append(QString::fromStdString(entry.path().filename().string()));
        return stray;
    }

private slots:
    void initTestCase()
    {
        // Comes before `init` first touches QSettings, because the `clear()` there empties
        // whichever store is in force at that moment.
        testing::useAppSettingsIn(folder_.path());
        testing::writeEmptyWhisperModel(folder_.path() / "empty.bin");
        model_ = readFile(folder_.path() / "empty.bin");
        // The tests rest on this size: a file of 1,000,000 bytes or less counts as not downloaded.
        // A failure here keeps the other tests from running.
        QVERIFY(model_.size() > 1'000'000);
    }
    void init()
    {
        QSettings().clear();
        hub_ = std::make_unique<testing::FakeCloudService>();
        // The server has to listen before its base address is read below, as the port belongs to
        // that address.
        QVERIFY(hub_->listen());
        // The transcriber adds "/resolve/main/" and the file name to this address, which gives the
        // paths in `smallPath` and `turboPath`.
        QSettings().setValue(AppSettings::whisperModelRepositoryURLKey, hub_->baseURL() + "/hub");
        QSettings().setValue(AppSettings::selectedWhisperModelKey, turbo);
        models_ = std::make_unique<testing::TemporaryFolder>();
        settings_ = std::make_unique<AppSettings>();
        whisper_ = std::make_unique<WhisperTranscriber>(*settings_, models_->path(), QStringList{}, nullptr,
                                                        timers_.factory());
    }
    void cleanup()
    {
        // The transcriber goes first, while the server its transfers talk to still exists. It also
        // has to be gone before the next `init` replaces the settings and the models folder it was
        // built with.
        whisper_.reset();
        hub_.reset();
    }

    void downloadWithProgress()
    {
        // Sent in pieces of 200,000 bytes with 5 ms between them. A model above 1,000,000 bytes
        // takes at least six, which leaves room for the more than two progress reports expected
        // below.
        hub_->script("GET", smallPath, FakeReply{200, model_, "application/octet-stream", 0ms, 200'000, 5ms});
        QList<Kind> statuses;
        QList<double> fractions;
        // Connected to both signals, so it sees the status while bytes arrive and again once the
        // file is in place. The progress entry is gone by the end, hence the `contains` check
        // before `at`.
        const auto observe = [&] {
            statuses.append(whisper_->status(small).kind);
            if (whisper_->downloadProgress().contains(small))
                fractions.append(whisper_->downloadProgress().at(small));
        };
        connect(whisper_.get(), &WhisperTranscriber::downloadProgressChanged, this, observe);
        connect(whisper_.get(), &WhisperTranscriber::modelFilesChanged, this, observe);

        // Sets the umask for the length of the test. Under a strict inherited one any new file
        // could come out as 0600, and the mode check below would prove nothing.
        testing::ScopedUmask usual;
        waitForTask(whisper_->download(small));
        QCOMPARE(readFile(modelFile(small)), model_);
        // Written owner-only while it arrived, and kept so.
        QCOMPARE(testing::modeOf(modelFile(small)), 0600);
        QVERIFY(whisper_->modelErrors().empty());
        QVERIFY(whisper_->downloadProgress().empty());
        QCOMPARE(whisper_->status(small).kind, Kind::downloaded);
        QCOMPARE(statuses.first(), Kind::downloading);
        QCOMPARE(statuses.last(), Kind::downloaded);
        QVERIFY2(fractions.size() > 2, "progress is reported while the body arrives");
        QCOMPARE(fractions.first(), 0.0);
        // Equal neighbours pass too: progress may repeat a value but not fall back.
        QVERIFY(std::is_sorted(fractions.begin(), fractions.end()));
        // The full fraction has to be reported before the entry is removed, or the observer would
        // miss it.
        QCOMPARE(fractions.last(), 1.0);
        QVERIFY(strayFiles().isEmpty());
        // The request for a model carries no credentials.
        QCOMPARE(hub_->requests("GET", smallPath).first().header("Authorization"), std::nullopt);

        // Present now: nothing is fetched again. Unknown ids are not fetched at all.
        waitForTask(whisper_->download(small));
        waitForTask(whisper_->download("ggml-unknown"));
        // With ".bin" added, this id would lead to a file beside the models folder instead of one
        // in it.
        waitForTask(whisper_->download("../ggml-small"));
        // Counts requests for all paths, so one sent for an unknown id under any address would
        // show as well.
        QCOMPARE(hub_->requests().size(), 1);
    }

    void concurrentCallersShareOneTransfer()
    {
        hub_->script("GET", smallPath, FakeReply{200, model_, "application/octet-stream", 0ms, 400'000, 10ms});
        int ended = 0;
        // A QCoro task starts running when it is called and goes on after its `Task` object is
        // dropped. The lambda and `ended` are used by reference after the first suspension, so
        // both have to outlive the two transfers.
        auto fetch = [&]() -> QCoro::Task<> {
            co_await whisper_->download(small);
            ++ended;
        };
        fetch();
        fetch();
        QTRY_COMPARE_WITH_TIMEOUT(ended, 2, 20'000);
        // The second call came while the first transfer was under way and joined it. Both callers
        // still resumed, as `ended` shows.
        QCOMPARE(requestCount(smallPath), 1);
        QVERIFY(whisper_->isDownloaded(small));
    }

    void redirectIsFollowed()
    {
        // The location has no host, so it must be resolved against the address that was asked.
        hub_->script("GET", smallPath, FakeReply{302, {}, "text/plain", 0ms, 0, 0ms, FakeReply::Ending::complete,
                                                 {{"Location", "/cdn/ggml-small.bin"}}},
                     -1);  // the network layer may send a request again on a new connection
        hub_->script("GET", "/cdn/ggml-small.bin", modelReply(model_), -1);
        waitForTask(whisper_->download(small));
        // Compares the text instead of testing for an empty map, so a failure prints the recorded
        // error.
        QCOMPARE(whisper_->modelErrors().contains(small) ? whisper_->modelErrors().at(small) : QString(), QString());
        QCOMPARE(readFile(modelFile(small)), model_);
    }

    // Anything can answer at a model's address: a complete file that the recogniser must not be
    // given is refused as a bad download before it takes the place of anything. A good model
    // that was there (put in place by hand while the download ran) stays as it was and loads;
    // where there was none, a good download later takes the refused one's place.
    void aFileThatIsNoModelIsRefused_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("goodModelThere");
        const auto withInt32At = [this](qsizetype offset, std::int32_t value) {
            QByteArray changed = model_;
            // `data()` detaches the copy from the bytes it shares with `model_`, which therefore
            // stays intact for the other rows. The value goes in with the machine's own byte
            // order.
            std::memcpy(changed.data() + offset, &value, sizeof value);
            return changed;
        };
        // Offset 0 holds the magic and 44 the weight type. The HTTP transfer succeeds in all five
        // cases, so it is the look at the content that has to refuse them.
        const std::pair<const char *, QByteArray> bodies[] = {
            {"weight type the library cannot take", withInt32At(44, 4)},  // one the library ends the process on
            {"unknown weight type", withInt32At(44, 99)},
            {"wrong magic", withInt32At(0, 0x12345678)},
            {"cut short", model_.left(model_.size() - 7)},
            {"not a model at all", QByteArray(2'000'000, 'x')},
        };
        // Five bodies give ten rows, each body once with an empty folder and once with a good
        // model in place.
        for (const auto &[name, body] : bodies) {
            QTest::addRow("%s, nothing there", name) << body << false;
            QTest::addRow("%s, over a good model", name) << body << true;
        }
    }
    void aFileThatIsNoModelIsRefused()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, goodModelThere);
        hub_->script("GET", smallPath, modelReply(body));
        // Has to start before the good model is written. The call runs up to its first suspension
        // and so finds no file; with the file already there, nothing would be fetched, as
        // `downloadWithProgress` shows.
        QCoro::Task<> download = whisper_->download(small);
        if (goodModelThere)
            std::ofstream(modelFile(small), std::ios::binary) << model_.toStdString();
        waitForTask(std::move(download));
        QCOMPARE(whisper_->modelErrors().at(small), "Download failed: The file is not a model that can be loaded.");
        QVERIFY(strayFiles().isEmpty());

        if (goodModelThere) {
            QCOMPARE(readFile(modelFile(small)), model_);
            waitForTask(whisper_->activate(small));
            QCOMPARE(whisper_->loadedModelID(), small);
            QCOMPARE(whisper_->activeLoadState(), LoadState::ready);
            // Still one request: `activate` loaded the file on the disk without fetching it again.
            QCOMPARE(requestCount(smallPath), 1);
            return;
        }
        QVERIFY(!fs::exists(modelFile(small)));
        QCOMPARE(whisper_->status(small).kind, Kind::failed);
        // The refusal does not block the id. A second reply is scripted, and the success clears
        // the recorded error.
        hub_->script("GET", smallPath, modelReply(model_));
        waitForTask(whisper_->download(small));
        QVERIFY(whisper_->modelErrors().empty());
        QCOMPARE(readFile(modelFile(small)), model_);
    }

    // A good model that arrives replaces the model file that was there; it is checked with every
    // byte written, also when its end comes as a small piece of its own.
    void aGoodDownloadReplacesAnOlderModel()
    {
        QByteArray newer = model_;
        // Same length but one byte different, so the comparison at the end tells which of the two
        // files is in place.
        newer.back() = '-';  // the last token's padding: another model of the same shape
        // The first piece is all but 100 bytes; the last 100 follow 50 ms later.
        hub_->script("GET", smallPath, FakeReply{200, newer, "application/octet-stream", 0ms, newer.size() - 100, 50ms});
        QCoro::Task<> download = whisper_->download(small);
        std::ofstream(modelFile(small), std::ios::binary) << model_.toStdString();
        waitForTask(std::move(download));
        QVERIFY(whisper_->modelErrors().empty());
        QCOMPARE(readFile(modelFile(small)), newer);
        // The older file was made by a plain `std::ofstream`, with whatever mode the umask gave
        // it. Owner-only access therefore has to come with the downloaded file.
        QCOMPARE(testing::modeOf(modelFile(small)), 0600);
        QVERIFY(strayFiles().isEmpty());
    }

    // A failed download records its reason, leaves no partial file behind, and never takes the
    // place of what was there before.
    void failures_data()
    {
        QTest::addColumn<FakeReply>("reply");
        // Holds the beginning of the text. Where the connection itself fails, the rest comes from
        // the network layer and is not fixed here; the test just requires that something follows
        // the prefix.
        QTest::addColumn<QString>("error");
        QTest::newRow("404") << FakeReply{404, "Entry not found", "text/plain"}
                             << "Download failed: Bad server response (HTTP 404).";
        QTest::newRow("500") << FakeReply{500, "oops", "text/plain"} << "Download failed: Bad server response (HTTP 500).";
        QTest::newRow("connection dropped halfway")
            << FakeReply{200, model_, "application/octet-stream", 0ms, 0, 0ms, FakeReply::Ending::dropMidBody}
            << "Download failed: ";
        // The last field announces the whole model's length while 1,200,000 bytes are sent.
        // `model_` has to be longer than that for this row to differ from a good reply.
        QTest::newRow("body shorter than announced")
            << FakeReply{200, model_.left(1'200'000), "application/octet-stream", 0ms, 0, 0ms,
                         FakeReply::Ending::complete, {}, model_.size()}
            << "Download failed: ";
        QTest::newRow("no answer") << FakeReply{200, {}, "text/plain", 0ms, 0, 0ms, FakeReply::Ending::dropBeforeAnswer}
                                   << "Download failed: ";
    }
    void failures()
    {
        QFETCH(FakeReply, reply);
        QFETCH(QString, error);
        // At 500,000 bytes this file is too small to count as downloaded. The download therefore
        // goes ahead although a file is there, and `isDownloaded` is still false afterwards.
        const QByteArray older(500'000, 'o');
        std::ofstream(modelFile(small), std::ios::binary) << older.toStdString();
        hub_->script("GET", smallPath, reply);

        waitForTask(whisper_->download(small));
        QVERIFY2(whisper_->modelErrors().at(small).startsWith(error), qPrintable(whisper_->modelErrors().at(small)));
        QVERIFY(whisper_->modelErrors().at(small).size() > QStringLiteral("Download failed: ").size());
        QVERIFY(whisper_->downloadProgress().empty());
        QCOMPARE(whisper_->status(small).kind, Kind::failed);
        QCOMPARE(readFile(modelFile(small)), older);
        QVERIFY(!whisper_->isDownloaded(small));
        QVERIFY(strayFiles().isEmpty());

        // The next attempt starts clean and, complete, replaces the older file.
        hub_->script("GET", smallPath, modelReply(model_));
        waitForTask(whisper_->download(small));
        QVERIFY(whisper_->modelErrors().empty());
        QCOMPARE(readFile(modelFile(small)), model_);
    }

    void unreachableHub()
    {
        // Listening on a port chosen by the system and closing it again gives an address where a
        // connection is refused at once, with no timeout to wait for.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const quint16 port = closed.serverPort();
        closed.close();
        QSettings().setValue(AppSettings::whisperModelRepositoryURLKey, QStringLiteral("http://127.0.0.1:%1").arg(port));
        // The fixture's objects were built with the hub's address, so this test makes its own pair
        // after changing the key.
        AppSettings settings;
        WhisperTranscriber whisper(settings, models_->path(), {});
        waitForTask(whisper.download(small));
        QCOMPARE(whisper.modelErrors().at(small), "Download failed: Connection refused");
        QVERIFY(!fs::exists(modelFile(small)));
    }

    void cancelDuringTheTransfer()
    {
        // A model above 1,000,000 bytes needs at least eleven pieces here. Ten pauses of 50 ms
        // keep the transfer going for about half a second, long enough to cancel it midway.
        hub_->script("GET", smallPath, FakeReply{200, model_, "application/octet-stream", 0ms, 100'000, 50ms});
        bool ended = false;
        auto fetch = [&]() -> QCoro::Task<> {
            co_await whisper_->download(small);
            ended = true;
        };
        fetch();
        // A fraction above zero means that part of the body has arrived, so the cancellation has
        // something to clean up.
        QTRY_VERIFY_WITH_TIMEOUT(whisper_->downloadProgress().contains(small) &&
                                     whisper_->downloadProgress().at(small) > 0,
                                 10'000);
        whisper_->deleteModel(small);  // refused while it downloads
        QVERIFY(whisper_->downloadProgress().contains(small));
        whisper_->cancelDownload(small);
        QTRY_VERIFY_WITH_TIMEOUT(ended, 10'000);
        // Cancelling ends the awaiting caller normally and records no error, so the status returns
        // to `notDownloaded` instead of `failed`.
        QVERIFY(whisper_->modelErrors().empty());
        QVERIFY(whisper_->downloadProgress().empty());
        QVERIFY(!fs::exists(modelFile(small)));
        QVERIFY(strayFiles().isEmpty());
        QCOMPARE(whisper_->status(small).kind, Kind::notDownloaded);

        // A later download starts from zero.
        hub_->script("GET", smallPath, modelReply(model_));
        waitForTask(whisper_->download(small));
        QCOMPARE(requestCount(smallPath), 2);
        QCOMPARE(readFile(modelFile(small)), model_);
    }

    void cancelWithoutDownloadClearsTheError()
    {
        hub_->script("GET", smallPath, FakeReply{404, {}, "text/plain"});
        waitForTask(whisper_->download(small));
        QVERIFY(whisper_->modelErrors().contains(small));
        // With no transfer to stop, cancelling dismisses the error left by the last attempt.
        whisper_->cancelDownload(small);
        QVERIFY(whisper_->modelErrors().empty());
    }

    void activateAnotherModel()
    {
        hub_->script("GET", smallPath, FakeReply{404, {}, "text/plain"});
        waitForTask(whisper_->activate(small));
        // The selection moves after the download has succeeded, so a failed activation leaves the
        // old model selected.
        QCOMPARE(whisper_->selectedModelID(), turbo);
        QVERIFY(whisper_->modelErrors().contains(small));

        hub_->script("GET", smallPath, modelReply(model_));
        waitForTask(whisper_->activate(small));
        QCOMPARE(whisper_->selectedModelID(), small);
        QCOMPARE(QSettings().value(AppSettings::selectedWhisperModelKey).toString(), small);
        QCOMPARE(whisper_->loadedModelID(), small);
        QCOMPARE(whisper_->activeLoadState(), LoadState::ready);
        QCOMPARE(whisper_->status(small).kind, Kind::selected);

        // Activating the selected model only makes sure it is loaded.
        QSignalSpy states(whisper_.get(), &WhisperTranscriber::activeLoadStateChanged);
        waitForTask(whisper_->activate(small));
        QCOMPARE(states.count(), 0);
        // One request for the 404 and one for the good file; activating again added none.
        QCOMPARE(requestCount(smallPath), 2);
    }

    void switchingModelsWhileARecognitionRuns()
    {
        // Both ids get the same bytes, so the reported id is what tells the two models apart.
        hub_->script("GET", smallPath, modelReply(model_));
        hub_->script("GET", turboPath, modelReply(model_));
        waitForTask(whisper_->activate(turbo));
        QCOMPARE(whisper_->loadedModelID(), turbo);
        // Fetched in advance, so that the activation below has just the load to do while the
        // recognition runs.
        waitForTask(whisper_->download(small));

        std::optional<SpeechRecognizer::Recognition> recognised;
        auto recognise = [&]() -> QCoro::Task<> {
            // 32,000 zero samples are two seconds of silence at the 16 kHz whisper models work
            // with.
            recognised = co_await whisper_->transcribeSegments(
                std::make_shared<const std::vector<float>>(32000, 0.0f), "auto", {}, {});
        };
        // Started first and not awaited: it runs to its first suspension with `turbo` loaded,
        // before the activation replaces that model.
        recognise();
        waitForTask(whisper_->activate(small));
        QCOMPARE(whisper_->loadedModelID(), small);
        QTRY_VERIFY_WITH_TIMEOUT(recognised.has_value(), 30'000);
        QCOMPARE(recognised->modelID, turbo);  // the model that ran, not the one active now
    }

    void deleteTheSelectedModel()
    {
        hub_->script("GET", turboPath, modelReply(model_));
        waitForTask(whisper_->activate(turbo));
        QCOMPARE(whisper_->activeLoadState(), LoadState::ready);
        QSignalSpy files(whisper_.get(), &WhisperTranscriber::modelFilesChanged);
        whisper_->deleteModel(turbo);
        QCOMPARE(files.count(), 1);
        QVERIFY(!fs::exists(modelFile(turbo)));
        QCOMPARE(whisper_->activeLoadState(), LoadState::idle);
        QVERIFY(!whisper_->loadedModelID());
        // Deleting the file unloads the model but leaves the choice alone, so the id can be
        // selected and not downloaded at once.
        QCOMPARE(whisper_->selectedModelID(), turbo);
        QCOMPARE(whisper_->status(turbo).kind, Kind::notDownloaded);
        // A path outside the models folder is never touched.
        const fs::path outside = models_->path().parent_path() / "outside.bin";
        // Joined to the models folder, the id "../outside" would name exactly this file, so it has
        // to exist for the check to mean anything.
        std::ofstream(outside) << "keep";
        whisper_->deleteModel("../outside");
        QVERIFY(fs::exists(outside));
        // Lies beside the temporary folder, so removing that folder would not take it along.
        fs::remove(outside);
    }
};

// The transfers need an event loop but no window system. The class is declared in a source file,
// so its moc output has to be included after it.
QTEST_GUILESS_MAIN(WhisperTranscriberDownloadsTest)
#include "WhisperTranscriberDownloads_test.moc"
