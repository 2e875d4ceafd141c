/*
 * Drives MeetingTranscriber end to end against a loopback cloud service and a real library
 * database in a temporary folder. Each test gets a new account, database, client and engine, runs
 * one job and then compares four things: the outcome text, the requests the service recorded, the
 * pending job row and the saved transcript. Timing comes in two kinds: short real waits through
 * run(), or fake timers through runOnFakeTime() where the waits would last minutes or hours. Retry
 * behaviour is read back from the engine's log lines, so the wording of those messages is part of
 * what the tests depend on.
 */
#include <atomic>
#include <cmath>
#include <fstream>

#include <QJsonDocument>
#include <QTest>
#include <QTimer>

#include "Database/DatabaseManager.h"
#include "Database/MediaRepository.h"
#include "Log/Log.h"
#include "Platform/FakeTimers.h"
#include "Transcription/MeetingTranscriber.h"
#include "Transcription/TranscriptionError.h"
#include "testing/CloudTestAccount.h"
#include "testing/TaskWait.h"
#include "testing/TemporaryFolder.h"

using namespace vesk;
using namespace std::chrono_literals;
using testing::FakeReply;
// QTest carries column values in QVariant, so the list type has to be known to the meta-type
// system before addColumn and QFETCH use it. The macro specialises a Qt template and therefore
// stands at global scope, outside the anonymous namespace.
Q_DECLARE_METATYPE(QList<vesk::testing::FakeReply>)
namespace fs = std::filesystem;

namespace {

// Real milliseconds for the tests that use run(). Shrinking the tick does not change the progress
// values expected below, because the engine counts each tick as 0.3 s of nominal time whatever its
// real length.
const MeetingTranscriber::Timing quick{.pollInterval = 20ms, .tickInterval = 5ms, .failingLimit = 2s};

/// The stages a run reported, in order, with repeated reports of one phase folded into one.
QStringList phases(const std::vector<TranscriptionStage> &stages)
{
    QStringList names;
    for (const TranscriptionStage &stage : stages) {
        // Every phase other than uploading is given the name "transcribing", so a new phase would
        // be folded into it unnoticed until it gets a name here.
        const QString name = stage.phase == TranscriptionStage::Phase::uploading ? QStringLiteral("uploading")
                                                                                 : QStringLiteral("transcribing");
        // Only neighbours are folded: a run that went back to uploading would give three names,
        // not two, and fail the comparison.
        if (names.isEmpty() || names.back() != name)
            names.append(name);
    }
    return names;
}

} // namespace

// QTest runs all slots on one object of this class, so whatever a test changes in these members
// stays until init() sets it again.
class MeetingTranscriberTest : public QObject {
    Q_OBJECT

    std::unique_ptr<testing::TemporaryFolder> folder;
    std::unique_ptr<testing::CloudTestAccount> account;
    std::unique_ptr<DatabaseManager> database;
    std::unique_ptr<MediaRepository> repository;
    std::unique_ptr<CloudTranscriber> cloud;
    std::unique_ptr<MeetingTranscriber> engine;
    std::shared_ptr<log::MemorySink> logSink;

    TranscriptionJob job;
    // Reports pile up over several runs within one test; a test that looks at the second run alone
    // has to clear them first.
    std::vector<TranscriptionStage> stages;
    std::atomic<bool> abortRequested{false};
    std::atomic<bool> pauseRequested{false};
    /// Asks for the cancel as soon as the engine reports this phase.
    std::optional<TranscriptionStage::Phase> abortAt;

    testing::FakeCloudService &service() { return account->service; }

    /// Runs the job to its end; "ok" or the failure's text.
    QString run(Transcript *result = nullptr)
    {
        // The cancel is raised from inside the engine's own report, so it falls at a known point
        // of the run instead of depending on the speed of the machine. Only run() honours abortAt;
        // runOnFakeTime() ignores it.
        auto onStage = [this](TranscriptionStage stage) {
            stages.push_back(stage);
            if (abortAt && stage.phase == *abortAt)
                abortRequested = true;
        };
        try {
            // `result` is written only on success. After a failure the caller's transcript is as
            // it was.
            Transcript transcript = testing::waitForTask(engine->run(
                job, onStage, [this] { return abortRequested.load(); }, [this] { return pauseRequested.load(); }));
            if (result)
                *result = std::move(transcript);
            return QStringLiteral("ok");
        } catch (const std::exception &error) {
            // Only standard exceptions become text. The engine's private WaitEnded is not derived
            // from std::exception, so one that leaked out of the engine would not be caught here
            // and could not pass for an ordinary failure.
            return QString::fromUtf8(error.what());
        }
    }

    /// Runs the job to its end as run() does, with the engine's waits on fake time: the clock
    /// moves on by `step` each turn of the event loop, while the loopback service and the client
    /// exchange their bytes.
    QString runOnFakeTime(FakeTimers &timers, std::chrono::milliseconds step = 500ms)
    {
        auto onStage = [this](TranscriptionStage stage) { stages.push_back(stage); };
        std::optional<QString> outcome;
        // The lambda captures nothing on purpose: the closure is a temporary that is gone after
        // this statement, while its coroutine goes on. The task is moved into the coroutine's
        // frame as a parameter, and `outcome` refers to the local above, which lives until the
        // loop below has seen it filled.
        [](QCoro::Task<Transcript> work, std::optional<QString> &outcome) -> QCoro::Task<> {
            try {
                co_await std::move(work);
                outcome = QStringLiteral("ok");
            } catch (const std::exception &error) {
                outcome = QString::fromUtf8(error.what());
            }
        }(engine->run(job, onStage, [this] { return abortRequested.load(); }, [] { return false; }), outcome);
        // Real and fake time take turns. qWait lets the sockets deliver their bytes, then the fake
        // clock jumps by `step`; at 500 ms a wait of 3 s is over after six turns. Fake time also
        // passes while a request is in flight, so elapsed fake time is not just the sum of the
        // engine's waits. The loop ends only when the run does.
        while (!outcome) {
            QTest::qWait(1);
            timers.advance(step);
        }
        return *outcome;
    }

    /// The engine's warnings that announce another status request, in order.
    QStringList retries()
    {
        QStringList lines;
        for (const log::Entry &entry : logSink->entries()) {
            // The sink collects the messages of all loggers, hence the test on the logger's name.
            // The prefix is the beginning of the engine's retry warning and has to change together
            // with it.
            if (entry.logger == "com.getvesk.transcription/MeetingTranscriber" && entry.message.starts_with("status of job"))
                lines.append(QString::fromStdString(entry.message));
        }
        return lines;
    }

    /// A job the fake knows, as a previous run of the program would have left it.
    QString submittedJobID()
    {
        // The submission goes through the client and not the engine, so no pending row is written;
        // the calling test saves it itself. Clearing the requests removes this upload from later
        // counts, while the job stays known to the service.
        const QString id = testing::waitForTask(cloud->submitTranscription(job.sourceURL, "auto", {}));
        service().clearRequests();
        return id;
    }

    /// A message of the engine's own that begins with `text`.
    bool logged(const std::string &text)
    {
        // The sink is emptied before each test, so a match cannot come from an earlier one.
        for (const log::Entry &entry : logSink->entries()) {
            if (entry.logger == "com.getvesk.transcription/MeetingTranscriber" && entry.message.starts_with(text))
                return true;
        }
        return false;
    }

private slots:
    void initTestCase()
    {
        // The sink is installed once for the whole class; adding it in init() would install it
        // again for each test and record every message several times.
        logSink = std::make_shared<log::MemorySink>();
        log::addSink(logSink);
    }
    void init()
    {
        // The objects are built in the order of their dependencies: the database needs the folder,
        // the repository the database's queue, the client the account, and the engine holds
        // references to the client and the repository.
        logSink->clear();
        folder = std::make_unique<testing::TemporaryFolder>();
        account = std::make_unique<testing::CloudTestAccount>();
        database = std::make_unique<DatabaseManager>(folder->path() / "vesk.sqlite");
        repository = std::make_unique<MediaRepository>(database->dbQueue());
        cloud = std::make_unique<CloudTranscriber>(account->settings, *account->auth, account->network, "9.9.9");
        engine = std::make_unique<MeetingTranscriber>(*cloud, *repository, quick);

        const Uuid id = Uuid::random();
        const fs::path audio = folder->path() / "Meeting.m4a";
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the upload reads it. Its text is 11 bytes long, the size given in the
        // item's row.
        std::ofstream(audio) << "audio bytes";
        // The item has to be in the library: when a cancel meets a finished result, the engine
        // saves the transcript only if the item still exists.
        repository->insertMediaItem({.id = id.lowercase(), .kind = MediaKind::recording, .createdAt = 1.7e9,
                                     .audioRelPath = "recordings/Meeting.m4a", .audioSizeBytes = 11});
        job = {id, audio, "Meeting.m4a", "auto", false, TranscriptionEngine::cloud};
        stages.clear();
        abortRequested = false;
        pauseRequested = false;
        abortAt.reset();
    }
    void cleanup()
    {
        // Teardown runs against the order of init(): the engine goes before the client and
        // repository it refers to, and the database is closed before the folder holding its file
        // is removed.
        engine.reset();
        cloud.reset();
        repository.reset();
        database.reset();
        account.reset();
        folder.reset();
    }

    void newJobIsUploadedWaitedForAndSaved()
    {
        // Three possible durations compete here: 9 s in the metadata, 8 s as the latest end, and 2
        // s as the end of the last paragraph. They differ so that the 2000 ms expected below can
        // come from only one of them.
        service().setJobResult(QJsonDocument::fromJson(R"({"metadata":{"duration":9},"results":{"channels":[
            {"alternatives":[{"transcript":"","paragraphs":{"paragraphs":[
              {"sentences":[{"text":"Long one.","start":0,"end":8}],"speaker":0,"start":0,"end":8},
              {"sentences":[{"text":"Short.","start":1,"end":2}],"speaker":1,"start":1,"end":2}]}}]}]}})")
                                   .object(),
                               2);
        Transcript transcript;
        QCOMPARE(run(&transcript), QStringLiteral("ok"));

        QCOMPARE(phases(stages), (QStringList{"uploading", "transcribing"}));
        // The comparison of the phases above ends the test if it fails, so from here on a
        // transcribing stage exists and has an uploading stage before it; without that, neither
        // firstWait nor std::prev(firstWait) could be dereferenced.
        auto firstWait = std::find_if(stages.begin(), stages.end(), [](const TranscriptionStage &stage) {
            return stage.phase == TranscriptionStage::Phase::transcribing;
        });
        QCOMPARE(firstWait->progress, 0.0);
        QCOMPARE(std::prev(firstWait)->progress, 1.0);
        // While the service works the bar rises tick by tick, each tick 0.3 s of nominal time,
        // towards 0.9 without reaching it.
        int tick = 0;
        for (auto stage = std::next(firstWait); stage != stages.end(); ++stage) {
            ++tick;
            QCOMPARE(stage->phase, TranscriptionStage::Phase::transcribing);
            // The first tick gives 0.9 * (1 - exp(-0.02)), about 0.018; the fiftieth gives 0.9 *
            // (1 - exp(-1)), about 0.57. The exponential only approaches zero, so the bar stays
            // below 0.9 however long the wait is.
            QCOMPARE(stage->progress, 0.9 * (1.0 - std::exp(-0.3 * tick / 15.0)));
        }
        // Without a single tick the loop above would have checked nothing and still passed.
        QVERIFY(tick > 0);

        QCOMPARE(transcript.model, std::string("nova-2"));
        QCOMPARE(transcript.language, std::string("auto"));
        // The last segment in the service's order ends the transcript, not the longest one.
        QCOMPARE(transcript.durationMs, std::int64_t(2000));
        QCOMPARE(transcript.segments.size(), std::size_t(2));
        // Reading the transcript back and comparing it whole shows that the saved copy is the same
        // as the one returned to the caller.
        QCOMPARE(repository->loadTranscript(job.id), std::optional(transcript));
        QCOMPARE(repository->loadPendingJob(job.id), std::nullopt);
        QCOMPARE(service().requests("POST", "/v1/jobs").size(), 1);
        // The job's language "auto" reaches the service as a request to detect the language.
        QCOMPARE(service().jobs().front().query.contains("detect_language=true"), true);
        QVERIFY(logged("Cloud transcription done in"));
    }

    void storedPendingJobIsResumedWithoutASecondUpload()
    {
        const QString jobID = submittedJobID();
        // This puts the library in the state a stopped program leaves behind: the service has the
        // job and the row names it, but there is no transcript.
        repository->savePendingJob(job.id, jobID.toStdString(), now(), "auto");
        QCOMPARE(run(), QStringLiteral("ok"));
        QCOMPARE(service().requests("POST", "/v1/jobs").size(), 0);
        // The very first report is already the waiting phase at zero, so no uploading stage was
        // shown for the resumed job.
        QCOMPARE(stages.front(), TranscriptionStage::transcribing(0));
        QVERIFY(logged("Resuming job " + jobID.toStdString() + " for Meeting.m4a"));
        QVERIFY(repository->hasTranscript(job.id));
        QCOMPARE(repository->loadPendingJob(job.id), std::nullopt);
    }

    // Done answers to a job resumed from the library, built to mislead a reader of the result:
    // members named like the places of the text, a member named "" holding another result, a
    // list named twice with the broken one first. The transcript saved is the one the answer
    // holds as a document; an answer with more channels than are read keeps the job for the
    // next start.
    void resumedJobWithAHostileAnswer_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("rowKept");
        // Each fragment carries its own text, so the transcript shows which part of the answer was
        // read: "Real words." from the proper utterances, "Whole text." from the channel,
        // "Injected." or "Broken." from the misleading parts. `broken` differs from `good` in its
        // text and in having no speaker.
        const QByteArray good = R"({"speaker":0,"start":1,"end":2,"transcript":"Real words.","channel":0})";
        const QByteArray broken = R"({"start":1,"end":2,"transcript":"Broken.","channel":0})";
        const QByteArray injected = R"({"speaker":0,"start":1,"end":2,"transcript":"Injected.","channel":0})";
        const QByteArray channels = R"("channels":[{"alternatives":[{"transcript":"Whole text."}]}])";
        const QByteArray result =
            R"({"metadata":{"duration":4},"results":{)" + channels + R"(,"utterances":[)" + good + "]}}";
        const QByteArray paragraphs = R"([{"sentences":[{"text":"Injected.","start":1,"end":2}],"start":1,"end":2}])";
        // mid(1) drops the opening brace of `result`, so the misleading member comes first inside
        // the same object. Its name is a literal key full of dots and brackets, which a reader
        // that compares joined paths could take for the nested place.
        QTest::newRow("member named as the place of a whole text")
            << R"({"status":"done","result":{"results.channels[].alternatives[].transcript":"Injected.",)"
                   + result.mid(1) + "}"
            << "Real words." << false;
        QTest::newRow("member named as the place of the paragraphs")
            << R"({"status":"done","result":)" + result
                   + R"(,"result.results.channels[].alternatives[].paragraphs.paragraphs":)" + paragraphs + "}"
            << "Real words." << false;
        // chopped(1) takes off the closing brace of `result` so that one more member fits in; the
        // "]}}" at the end closes the list, the result and the answer.
        QTest::newRow("member named as the place of the utterances")
            << R"({"status":"done","result":)" + result.chopped(1) + R"(,"results.utterances":[)" + injected + "]}}"
            << "Real words." << false;
        QTest::newRow("member named \"\" holding another result")
            << R"({"status":"done","result":)" + result + R"(,"":{"result":{"metadata":{"duration":4},"results":{)"
                   + channels + R"(,"utterances":[)" + injected + "]}}}}"
            << "Real words." << false;
        // Of two members with the same name the later one counts, so the transcript has to come
        // from the second list.
        QTest::newRow("utterances twice, the broken ones first")
            << R"({"status":"done","result":{"metadata":{"duration":4},"results":{)" + channels + R"(,"utterances":[)"
                   + broken + R"(],"utterances":[)" + good + "]}}}"
            << "Real words." << false;
        // Each channel takes 36 bytes and a comma, so 1.2 million of them make about 44.4 million
        // bytes, within the 48 million reserved; the array is built without being moved again and
        // again as it grows.
        QByteArray millionChannels = R"({"status":"done","result":{"metadata":{"duration":1},"results":{"channels":[)";
        millionChannels.reserve(48'000'000);
        for (int index = 0; index < 1'200'000; ++index)
            millionChannels += index ? R"(,{"alternatives":[{"transcript":""}]})" : R"({"alternatives":[{"transcript":""}]})";
        millionChannels += "]}}}";
        // An answer refused for its size says nothing against the job itself, so the row stays,
        // unlike after a finished result without any text.
        QTest::newRow("1.2 million channels") << millionChannels << "The cloud service's answer was too large." << true;
    }
    void resumedJobWithAHostileAnswer()
    {
        QFETCH(QByteArray, answer);
        QFETCH(QString, expected);
        QFETCH(bool, rowKept);
        const QString jobID = submittedJobID();
        repository->savePendingJob(job.id, jobID.toStdString(), now(), "auto");
        service().script("GET", "/v1/jobs/*", FakeReply::json(200, answer));
        Transcript transcript;
        const QString outcome = run(&transcript);
        // One column serves both ends: the transcript's plain text if the run succeeded, else the
        // failure's message.
        QCOMPARE(outcome == "ok" ? QString::fromStdString(transcript.plainText()) : outcome, expected);
        QCOMPARE(repository->loadPendingJob(job.id).has_value(), rowKept);
        // Exactly one of the two is left in the library: the transcript of a job that is over, or
        // the row of one to be asked about again.
        QCOMPARE(repository->hasTranscript(job.id), !rowKept);
    }

    void endsWithoutTranscriptDropThePendingJob_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QString>("expected");
        QTest::newRow("failed at the service") << "failed" << "The cloud service could not transcribe the recording: audio unreadable";
        QTest::newRow("malformed status") << "malformed" << "No transcript in response";
        QTest::newRow("no segment") << "empty" << "No transcript in response";
        QTest::newRow("cancel while waiting") << "cancel" << "Transcription cancelled.";
    }
    void endsWithoutTranscriptDropThePendingJob()
    {
        QFETCH(QString, situation);
        QFETCH(QString, expected);
        // The failing limit keeps its default of two hours here. These ends have to come from the
        // verdict on the job, not from a short limit running out, which would keep the row.
        engine = std::make_unique<MeetingTranscriber>(
            *cloud, *repository, MeetingTranscriber::Timing{.pollInterval = 20ms, .tickInterval = 5ms});
        if (situation == "failed")
            service().setJobFailure("audio unreadable");
        else if (situation == "malformed") {
            // A job from the last run of the program, whose status answer is cut off.
            const QString jobID = submittedJobID();
            repository->savePendingJob(job.id, jobID.toStdString(), now(), "auto");
            // The HTTP exchange is complete and only the JSON breaks off, so this counts as an
            // unusable result and ends the job. An answer whose connection is cut is a passing
            // failure instead; statusAnswersOnTheWay covers that.
            service().script("GET", "/v1/jobs/" + jobID.toUtf8(), FakeReply::json(200, "{\"status\":"), -1);
        }
        else if (situation == "empty")
            service().setJobResult(QJsonDocument::fromJson(R"({"metadata":{"duration":1},"results":{"channels":[{"alternatives":[{"transcript":""}]}]}})").object());
        else
            abortAt = TranscriptionStage::Phase::transcribing;
        QCOMPARE(run(), expected);
        QCOMPARE(repository->loadPendingJob(job.id), std::nullopt);
        QVERIFY(!repository->hasTranscript(job.id));
        // One job in all four situations: none of these ends makes the engine upload the recording
        // again.
        QCOMPARE(service().jobs().size(), 1);
    }

    void cancelBeforeTheStartTouchesNothing()
    {
        // The flag is set before the run, so the engine has to check it before its first report
        // and its first request, not only between later steps.
        abortRequested = true;
        QCOMPARE(run(), QStringLiteral("Transcription cancelled."));
        QVERIFY(stages.empty());
        QVERIFY(service().requests().isEmpty());
    }

    void cancelDuringTheUploadEndsWhenTheUploadHasEnded()
    {
        // The flag goes up at the first upload report, yet the service still receives a whole job:
        // the engine acts on the cancel only after the upload.
        abortAt = TranscriptionStage::Phase::uploading;
        QCOMPARE(run(), QStringLiteral("Transcription cancelled."));
        QCOMPARE(service().requests("POST", "/v1/jobs").size(), 1);
        QCOMPARE(service().jobs().size(), 1);
        // No status was asked and the row written after the upload is gone again.
        QCOMPARE(service().requests().size(), 1);
        QCOMPARE(repository->loadPendingJob(job.id), std::nullopt);
    }

    void uploadFailureStoresNoPendingJob()
    {
        // On the upload a 429 means the quota is used up and ends the run at once. The same code
        // on a status request is a passing failure that is retried, as retriesBackOff shows.
        service().script("POST", "/v1/jobs", FakeReply::text(429, "limit"));
        QCOMPARE(run(), QStringLiteral("Monthly transcription limit reached"));
        QCOMPARE(repository->loadPendingJob(job.id), std::nullopt);
        QCOMPARE(phases(stages), QStringList{"uploading"});
    }

    void pauseHoldsTheWaitingAndNotTheUpload()
    {
        // The pause is asked for once only. The status request that follows is recorded as well
        // and would otherwise hold the job a second time.
        bool paused = false;
        connect(&service(), &testing::FakeCloudService::requestRecorded, this, [&] {
            // The upload has arrived: hold the job while it waits.
            if (!paused) {
                paused = true;
                pauseRequested = true;
                // 300 ms is fifteen poll intervals of 20 ms, long enough for a status request to
                // show up if the pause did not hold the waiting.
                QTimer::singleShot(300ms, this, [this] {
                    QCOMPARE(service().requests().size(), 1);
                    pauseRequested = false;
                });
            }
        });
        QCOMPARE(run(), QStringLiteral("ok"));
        QCOMPARE(service().requests().size(), 2);  // the upload and one status request
        QVERIFY(repository->hasTranscript(job.id));
    }

    void failingSaveKeepsThePendingJobForTheNextStart()
    {
        // The trigger makes the insert of the transcript fail while the rest of the database goes
        // on working. A TEMP trigger belongs to the connection that created it, so it has to be
        // created through the queue the repository uses too.
        database->dbQueue()->write([](db::Connection &connection) {
            connection.execute("CREATE TEMP TRIGGER refuse_transcript BEFORE INSERT ON transcript "
                               "BEGIN SELECT RAISE(ABORT, 'disk is full'); END");
        });
        QVERIFY(run().contains("disk is full"));
        QVERIFY(!repository->hasTranscript(job.id));
        const std::optional<PendingJobRecord> pending = repository->loadPendingJob(job.id);
        QVERIFY(pending);
        QCOMPARE(QByteArray::fromStdString(pending->cloudJobId), service().jobs().front().id);

        // The next start finds the row and fetches the finished job without sending it again.
        database->dbQueue()->write([](db::Connection &connection) { connection.execute("DROP TRIGGER refuse_transcript"); });
        // The upload of the first run must not count, since the check below expects no POST in the
        // second run.
        service().clearRequests();
        stages.clear();
        QCOMPARE(run(), QStringLiteral("ok"));
        QCOMPARE(service().requests("POST", "/v1/jobs").size(), 0);
        QVERIFY(repository->hasTranscript(job.id));
    }

    // Status answers one after another, as a bad network and a struggling service give them;
    // the verdict on the job after the last one. Waits run on fake time.
    void statusAnswersOnTheWay_data()
    {
        QTest::addColumn<QList<FakeReply>>("answers");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("rowKept");
        QTest::addColumn<QStringList>("retryCauses");

        // Taken at its word, this answer would be a finished job without any text, whose row is
        // dropped. Because the connection breaks within the body, it has to be asked for again
        // instead.
        FakeReply cut = FakeReply::json(200, R"({"status":"done","result":{}})");
        cut.ending = FakeReply::Ending::dropMidBody;
        // The body is complete JSON of 20 bytes, but 400 are announced. What has arrived could be
        // parsed, and still the missing 380 bytes make it a cut answer.
        FakeReply shortBody = FakeReply::json(200, R"({"status":"pending"})");
        shortBody.announcedLength = 400;
        FakeReply dropped;
        dropped.ending = FakeReply::Ending::dropBeforeAnswer;
        FakeReply busy = FakeReply::text(429, "slow down");
        busy.headers = {{"Retry-After", "2"}};
        FakeReply silent;
        silent.ending = FakeReply::Ending::never;
        const FakeReply pending = FakeReply::json(200, R"({"status":"pending"})");
        FakeReply redirect = FakeReply::text(302, "");
        redirect.headers = {{"Location", "http://127.0.0.1:9/login"}};
        // Seven answers but five causes: `dropped` is left out because its line may be missing,
        // and `pending` is no failure. After the seven, the service answers by itself with the
        // finished job.
        QTest::newRow("bad weather, then done")
            << QList<FakeReply>{cut, shortBody, dropped, FakeReply::text(503, "down"), busy, silent, pending}
            << "ok" << false << QStringList{"connection closed", "connection closed", "HTTP 503", "HTTP 429", "timed out"};
        QTest::newRow("failed at the service")
            << QList<FakeReply>{dropped, FakeReply::json(200, R"({"status":"failed","error":"bad audio"})")}
            << "The cloud service could not transcribe the recording: bad audio" << false << QStringList{};
        // A 404 or 410 means the service no longer has the job, so asking again is pointless and
        // the row goes. The 401 and the 302 further down say nothing about the job; they end the
        // run too, but keep the row.
        QTest::newRow("unknown to the service")
            << QList<FakeReply>{FakeReply::text(503, "down"), FakeReply::text(404, "no such job")}
            << "Proxy returned HTTP 404" << false << QStringList{"HTTP 503"};
        QTest::newRow("gone from the service") << QList<FakeReply>{FakeReply::text(410, "gone")}
                                               << "Proxy returned HTTP 410" << false << QStringList{};
        QTest::newRow("refused") << QList<FakeReply>{FakeReply::text(401, "who are you")}
                                 << "Proxy returned HTTP 401" << true << QStringList{};
        QTest::newRow("redirected elsewhere")
            << QList<FakeReply>{redirect}
            << "Proxy returned HTTP 302" << true << QStringList{};
    }
    void statusAnswersOnTheWay()
    {
        QFETCH(QList<FakeReply>, answers);
        QFETCH(QString, expected);
        QFETCH(bool, rowKept);
        QFETCH(QStringList, retryCauses);
        FakeTimers timers;
        cloud = std::make_unique<CloudTranscriber>(account->settings, *account->auth, account->network, "9.9.9",
                                                   std::chrono::milliseconds(1500));
        // The engine keeps a reference to the client it was given, so replacing the client above
        // makes a new engine necessary as well.
        engine = std::make_unique<MeetingTranscriber>(*cloud, *repository, MeetingTranscriber::Timing(), timers.factory());
        for (const FakeReply &answer : answers)
            service().script("GET", "/v1/jobs/*", answer);
        QList<bool> rowAtEachRequest;
        // The row is looked up at the moment the service records a request, which shows that it
        // was written before the first status request and not merely by the end of the run.
        connect(&service(), &testing::FakeCloudService::requestRecorded, this,
                [&] { rowAtEachRequest.append(repository->loadPendingJob(job.id).has_value()); });

        QCOMPARE(runOnFakeTime(timers), expected);

        QCOMPARE(service().requests("POST", "/v1/jobs").size(), 1);
        // The upload, then every status request with the row in the library.
        QCOMPARE(rowAtEachRequest.size(), 1 + answers.size() + (expected == "ok" ? 1 : 0));
        // The first entry belongs to the upload, when the service has not yet given out a job id
        // to store, so the check starts at the second.
        QVERIFY(std::all_of(rowAtEachRequest.begin() + 1, rowAtEachRequest.end(), [](bool row) { return row; }));
        QCOMPARE(repository->loadPendingJob(job.id).has_value(), rowKept);
        QCOMPARE(repository->hasTranscript(job.id), expected == "ok");
        // Each retry is logged with its cause. A connection dropped before any answer may be
        // tried again by the network layer itself for a GET, so its own line may be missing.
        const QStringList logged = retries();
        // The causes have to appear in this order, but lines in between are skipped. That way an
        // extra line for the dropped connection does no harm, while a missing or swapped cause
        // leaves `matched` short.
        qsizetype matched = 0;
        for (const QString &line : logged) {
            if (matched < retryCauses.size() && line.contains(retryCauses[matched], Qt::CaseInsensitive))
                ++matched;
        }
        QVERIFY2(matched == retryCauses.size(), qPrintable(logged.join('\n')));
    }

    // After each failure the next request waits longer, from the poll interval up to a minute;
    // a "Retry-After" of the service's is honoured instead, and a success starts over.
    void retriesBackOff()
    {
        FakeTimers timers;
        engine = std::make_unique<MeetingTranscriber>(*cloud, *repository, MeetingTranscriber::Timing(), timers.factory());
        FakeReply busy = FakeReply::text(429, "slow down");
        busy.headers = {{"Retry-After", "20"}};
        // Six failures double the wait from 3 s: 3, 6, 12, 24, 48, then 60 instead of 96 because
        // of the cap. The 429 brings its own 20 s, the pending answer logs no retry and resets the
        // backoff, and so the 502 begins at 3 s again.
        service().script("GET", "/v1/jobs/*", FakeReply::text(500, "x"), 6);
        service().script("GET", "/v1/jobs/*", busy);
        service().script("GET", "/v1/jobs/*", FakeReply::json(200, R"({"status":"pending"})"));
        service().script("GET", "/v1/jobs/*", FakeReply::text(502, "x"));
        QCOMPARE(runOnFakeTime(timers), QStringLiteral("ok"));
        QStringList waits;
        for (const QString &line : retries())
            waits.append(line.section(QStringLiteral("asking again in "), 1));
        QCOMPARE(waits, (QStringList{"3.0 s", "6.0 s", "12.0 s", "24.0 s", "48.0 s", "60.0 s", "20.0 s", "3.0 s"}));
    }

    // A service that cannot be reached for long: the wait gives up with the last failure and
    // keeps the job, which may well be done by the next start.
    void unreachableBeyondTheFailingLimitKeepsTheJob()
    {
        FakeTimers timers;
        // With waits growing as in retriesBackOff, eight of them add up to 273 s and a ninth would
        // reach 333 s, beyond the limit of 300 s.
        engine = std::make_unique<MeetingTranscriber>(
            *cloud, *repository, MeetingTranscriber::Timing{.failingLimit = std::chrono::minutes(5)}, timers.factory());
        service().script("GET", "/v1/jobs/*", FakeReply::text(503, "down"), -1);
        // The run ends with the service's last error, not with a message of its own about the
        // limit.
        QCOMPARE(runOnFakeTime(timers), QStringLiteral("Proxy returned HTTP 503"));
        QVERIFY(repository->loadPendingJob(job.id));
        QVERIFY(!repository->hasTranscript(job.id));
    }

    // A job the service keeps pending for hours, longer than any limit a wait once had, is asked
    // about all along and keeps its row; its transcript is saved once it is done.
    void jobPendingForHoursIsStillAskedAbout()
    {
        FakeTimers timers;
        engine = std::make_unique<MeetingTranscriber>(
            *cloud, *repository, MeetingTranscriber::Timing{.pollInterval = std::chrono::minutes(1)}, timers.factory());
        // 150 pending answers a minute apart cover two and a half hours, more than the default
        // failing limit of two. If pending answers counted towards that limit, the run would end
        // before the job is done.
        constexpr int pendingAnswers = 150;
        service().script("GET", "/v1/jobs/*", FakeReply::json(200, R"({"status":"pending"})"), pendingAnswers);
        QList<bool> rowAtEachRequest;
        std::chrono::milliseconds lastAsked{0};
        connect(&service(), &testing::FakeCloudService::requestRecorded, this, [&] {
            // The upload is recorded too, before a row can exist, and would put a false entry into
            // the list.
            if (service().requests().last().method != "GET")
                return;
            rowAtEachRequest.append(repository->loadPendingJob(job.id).has_value());
            lastAsked = timers.now();
        });
        QCOMPARE(runOnFakeTime(timers, std::chrono::minutes(1)), QStringLiteral("ok"));
        QCOMPARE(rowAtEachRequest.size(), pendingAnswers + 1);
        QVERIFY(std::all_of(rowAtEachRequest.begin(), rowAtEachRequest.end(), [](bool row) { return row; }));
        QVERIFY(lastAsked > std::chrono::hours(2));
        QVERIFY(repository->hasTranscript(job.id));
        QCOMPARE(repository->loadPendingJob(job.id), std::nullopt);
    }

    // A cancel that arrives while the last status request is in flight: the finished job's
    // result is kept, unless its item is gone.
    void cancelMeetingTheResult_data()
    {
        QTest::addColumn<bool>("itemDeleted");
        QTest::addColumn<QString>("expected");
        QTest::newRow("item kept") << false << "ok";
        QTest::newRow("item deleted") << true << "Transcription cancelled.";
    }
    void cancelMeetingTheResult()
    {
        QFETCH(bool, itemDeleted);
        QFETCH(QString, expected);
        // The cancel is raised when the service records the status request, so the engine is
        // already waiting for that answer and receives the finished result together with the
        // cancel.
        connect(&service(), &testing::FakeCloudService::requestRecorded, this, [&] {
            if (service().requests().last().method != "GET")
                return;
            abortRequested = true;
            if (itemDeleted)
                repository->deleteMediaItem(job.id);
        });
        QCOMPARE(run(), expected);
        QCOMPARE(service().requests("POST", "/v1/jobs").size(), 1);
        QCOMPARE(repository->hasTranscript(job.id), !itemDeleted);
        // The row is gone either way: after the transcript was saved, or together with the deleted
        // item.
        QCOMPARE(repository->loadPendingJob(job.id), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(MeetingTranscriberTest)
#include "MeetingTranscriber_test.moc"
