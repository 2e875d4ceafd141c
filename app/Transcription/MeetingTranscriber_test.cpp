#include <atomic>
#include <cmath>
#include <fstream>

#include <QJsonDocument>
#include <QTest>
#include <QTimer>

#include "Database/DatabaseManager.h"
#include "Database/MediaRepository.h"
#include "Log/Log.h"
#include "Transcription/MeetingTranscriber.h"
#include "Transcription/TranscriptionError.h"
#include "testing/CloudTestAccount.h"
#include "testing/TaskWait.h"
#include "testing/TemporaryFolder.h"

using namespace vesk;
using namespace std::chrono_literals;
using testing::FakeReply;
namespace fs = std::filesystem;

namespace {

const MeetingTranscriber::Timing quick{.pollInterval = 20ms, .tickInterval = 5ms, .waitLimit = 2s};

/// The stages a run reported, in order, with repeated reports of one phase folded into one.
QStringList phases(const std::vector<TranscriptionStage> &stages)
{
    QStringList names;
    for (const TranscriptionStage &stage : stages) {
        const QString name = stage.phase == TranscriptionStage::Phase::uploading ? QStringLiteral("uploading")
                                                                                 : QStringLiteral("transcribing");
        if (names.isEmpty() || names.back() != name)
            names.append(name);
    }
    return names;
}

} // namespace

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
    std::vector<TranscriptionStage> stages;
    std::atomic<bool> abortRequested{false};
    std::atomic<bool> pauseRequested{false};
    /// Asks for the cancel as soon as the engine reports this phase.
    std::optional<TranscriptionStage::Phase> abortAt;

    testing::FakeCloudService &service() { return account->service; }

    /// Runs the job to its end; "ok" or the failure's text.
    QString run(Transcript *result = nullptr)
    {
        auto onStage = [this](TranscriptionStage stage) {
            stages.push_back(stage);
            if (abortAt && stage.phase == *abortAt)
                abortRequested = true;
        };
        try {
            Transcript transcript = testing::waitForTask(engine->run(
                job, onStage, [this] { return abortRequested.load(); }, [this] { return pauseRequested.load(); }));
            if (result)
                *result = std::move(transcript);
            return QStringLiteral("ok");
        } catch (const std::exception &error) {
            return QString::fromUtf8(error.what());
        }
    }

    /// A job the fake knows, as a previous run of the program would have left it.
    QString submittedJobID()
    {
        const QString id = testing::waitForTask(cloud->submitTranscription(job.sourceURL, "auto", {}));
        service().clearRequests();
        return id;
    }

    /// A message of the engine's own that begins with `text`.
    bool logged(const std::string &text)
    {
        for (const log::Entry &entry : logSink->entries()) {
            if (entry.logger == "com.getvesk.transcription/MeetingTranscriber" && entry.message.starts_with(text))
                return true;
        }
        return false;
    }

private slots:
    void initTestCase()
    {
        logSink = std::make_shared<log::MemorySink>();
        log::addSink(logSink);
    }
    void init()
    {
        logSink->clear();
        folder = std::make_unique<testing::TemporaryFolder>();
        account = std::make_unique<testing::CloudTestAccount>();
        database = std::make_unique<DatabaseManager>(folder->path() / "vesk.sqlite");
        repository = std::make_unique<MediaRepository>(database->dbQueue());
        cloud = std::make_unique<CloudTranscriber>(account->settings, *account->auth, account->network, "9.9.9");
        engine = std::make_unique<MeetingTranscriber>(*cloud, *repository, quick);

        const Uuid id = Uuid::random();
        const fs::path audio = folder->path() / "Meeting.m4a";
        std::ofstream(audio) << "audio bytes";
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
        engine.reset();
        cloud.reset();
        repository.reset();
        database.reset();
        account.reset();
        folder.reset();
    }

    void newJobIsUploadedWaitedForAndSaved()
    {
        service().setJobResult(QJsonDocument::fromJson(R"({"metadata":{"duration":9},"results":{"channels":[
            {"alternatives":[{"transcript":"","paragraphs":{"paragraphs":[
              {"sentences":[{"text":"Long one.","start":0,"end":8}],"speaker":0,"start":0,"end":8},
              {"sentences":[{"text":"Short.","start":1,"end":2}],"speaker":1,"start":1,"end":2}]}}]}]}})")
                                   .object(),
                               2);
        Transcript transcript;
        QCOMPARE(run(&transcript), QStringLiteral("ok"));

        QCOMPARE(phases(stages), (QStringList{"uploading", "transcribing"}));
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
            QCOMPARE(stage->progress, 0.9 * (1.0 - std::exp(-0.3 * tick / 15.0)));
        }
        QVERIFY(tick > 0);

        QCOMPARE(transcript.model, std::string("nova-2"));
        QCOMPARE(transcript.language, std::string("auto"));
        // The last segment in the service's order ends the transcript, not the longest one.
        QCOMPARE(transcript.durationMs, std::int64_t(2000));
        QCOMPARE(transcript.segments.size(), std::size_t(2));
        QCOMPARE(repository->loadTranscript(job.id), std::optional(transcript));
        QCOMPARE(repository->loadPendingJob(job.id), std::nullopt);
        QCOMPARE(service().requests("POST", "/v1/jobs").size(), 1);
        QCOMPARE(service().jobs().front().query.contains("detect_language=true"), true);
        QVERIFY(logged("Cloud transcription done in"));
    }

    void storedPendingJobIsResumedWithoutASecondUpload()
    {
        const QString jobID = submittedJobID();
        repository->savePendingJob(job.id, jobID.toStdString(), now(), "auto");
        QCOMPARE(run(), QStringLiteral("ok"));
        QCOMPARE(service().requests("POST", "/v1/jobs").size(), 0);
        QCOMPARE(stages.front(), TranscriptionStage::transcribing(0));
        QVERIFY(logged("Resuming job " + jobID.toStdString() + " for Meeting.m4a"));
        QVERIFY(repository->hasTranscript(job.id));
        QCOMPARE(repository->loadPendingJob(job.id), std::nullopt);
    }

    void endsWithoutTranscriptDropThePendingJob_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QString>("expected");
        QTest::newRow("failed at the service") << "failed" << "The cloud service could not transcribe the recording: audio unreadable";
        QTest::newRow("never done") << "never" << "The cloud service did not finish the transcription in time";
        QTest::newRow("malformed status") << "malformed" << "No transcript in response";
        QTest::newRow("no segment") << "empty" << "No transcript in response";
        QTest::newRow("cancel while waiting") << "cancel" << "Transcription cancelled.";
    }
    void endsWithoutTranscriptDropThePendingJob()
    {
        QFETCH(QString, situation);
        QFETCH(QString, expected);
        engine = std::make_unique<MeetingTranscriber>(
            *cloud, *repository, MeetingTranscriber::Timing{.pollInterval = 20ms, .tickInterval = 5ms, .waitLimit = 200ms});
        if (situation == "failed")
            service().setJobFailure("audio unreadable");
        else if (situation == "never")
            service().setJobResult({}, 1'000'000);
        else if (situation == "malformed") {
            // A job from the last run of the program, whose status answer is cut off.
            const QString jobID = submittedJobID();
            repository->savePendingJob(job.id, jobID.toStdString(), now(), "auto");
            service().script("GET", "/v1/jobs/" + jobID.toUtf8(), FakeReply::json(200, "{\"status\":"), -1);
        }
        else if (situation == "empty")
            service().setJobResult(QJsonDocument::fromJson(R"({"metadata":{"duration":1},"results":{"channels":[{"alternatives":[{"transcript":""}]}]}})").object());
        else
            abortAt = TranscriptionStage::Phase::transcribing;
        QCOMPARE(run(), expected);
        QCOMPARE(repository->loadPendingJob(job.id), std::nullopt);
        QVERIFY(!repository->hasTranscript(job.id));
        QCOMPARE(service().jobs().size(), 1);
    }

    void cancelBeforeTheStartTouchesNothing()
    {
        abortRequested = true;
        QCOMPARE(run(), QStringLiteral("Transcription cancelled."));
        QVERIFY(stages.empty());
        QVERIFY(service().requests().isEmpty());
    }

    void cancelDuringTheUploadEndsWhenTheUploadHasEnded()
    {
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
        service().script("POST", "/v1/jobs", FakeReply::text(429, "limit"));
        QCOMPARE(run(), QStringLiteral("Monthly transcription limit reached"));
        QCOMPARE(repository->loadPendingJob(job.id), std::nullopt);
        QCOMPARE(phases(stages), QStringList{"uploading"});
    }

    void pauseHoldsTheWaitingAndNotTheUpload()
    {
        bool paused = false;
        connect(&service(), &testing::FakeCloudService::requestRecorded, this, [&] {
            // The upload has arrived: hold the job while it waits.
            if (!paused) {
                paused = true;
                pauseRequested = true;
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
        service().clearRequests();
        stages.clear();
        QCOMPARE(run(), QStringLiteral("ok"));
        QCOMPARE(service().requests("POST", "/v1/jobs").size(), 0);
        QVERIFY(repository->hasTranscript(job.id));
    }
};

QTEST_GUILESS_MAIN(MeetingTranscriberTest)
#include "MeetingTranscriber_test.moc"
