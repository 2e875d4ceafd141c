#include <fstream>

#include <QTest>

#include "Core/AppCore.h"
#include "Database/DatabaseManager.h"
#include "Database/MediaRepository.h"
#include "Dictation/FakeDictationPlatform.h"
#include "Permissions/FakePermissionBackend.h"
#include "Recording/FakeAudioDeviceSystem.h"
#include "Storage/StorageManager.h"
#include "Transcription/CloudTranscriber.h"
#include "Transcription/TranscriptionQueue.h"
#include "testing/CloudTestAccount.h"
#include "testing/Subprocess.h"
#include "testing/TaskWait.h"
#include "testing/TemporaryFolder.h"

using namespace vesk;
namespace fs = std::filesystem;

namespace {

constexpr int transcriptionTimeoutMs = 20'000;

/// What `vesk show <id>` prints for the library in `home`.
testing::ProcessResult runVesk(const testing::TemporaryFolder &home, const std::vector<std::string> &arguments)
{
    return testing::runProcess(qEnvironmentVariable("VESK_CLI").toStdString(), arguments,
                               {{"HOME", (home.path() / "home").string()},
                                {"XDG_DATA_HOME", (home.path() / "data").string()},
                                {"TZ", "UTC"}});
}

} // namespace

/// The cloud engine inside the whole application: a recording of the library is transcribed
/// by the (fake) cloud service and the command-line tool reads the transcript from the library.
class AppCloudTranscriptionTest : public QObject {
    Q_OBJECT

    std::unique_ptr<testing::TemporaryFolder> home;
    std::unique_ptr<testing::CloudTestAccount> account;
    Uuid item;
    fs::path audio;

    AppCore::Platform platform()
    {
        AppCore::Platform platform;
        platform.permissionBackend = std::make_unique<FakePermissionBackend>();
        platform.sleepMonitor = std::make_unique<SleepMonitor>();
        platform.audioDevices = std::make_shared<FakeAudioDeviceSystem>();
        auto secrets = std::make_unique<FakeSecretStore>();
        secrets->save(QString::fromLatin1(account->token));
        platform.secretStore = std::move(secrets);
        platform.dictation = std::move(FakeDictationPlatform(home->path() / "tmp").platform);
        return platform;
    }

    /// A recording in the library as the recorder leaves it. The row comes first: the
    /// application adopts a file of the recordings folder that has none as its own recording.
    void addRecording(MediaRepository &repository, const StorageManager &storage)
    {
        item = Uuid::random();
        audio = storage.recordingsFolder() / "Team meeting.m4a";
        repository.insertMediaItem({item.lowercase(), MediaKind::recording, 1.7e9, std::nullopt,
                                    "recordings/Team meeting.m4a", 16, 2500, false});
        std::ofstream(audio) << "not really audio";
    }

private slots:
    void init()
    {
        home = std::make_unique<testing::TemporaryFolder>();
        qputenv("XDG_DATA_HOME", QByteArray::fromStdString((home->path() / "data").string()));
        qputenv("HOME", QByteArray::fromStdString((home->path() / "home").string()));
        // The settings of the application below point at the fake service.
        account = std::make_unique<testing::CloudTestAccount>();
    }
    void cleanup()
    {
        account.reset();
        home.reset();
    }

    void recordingIsTranscribedAndShownByTheCommandLineTool()
    {
        AppCore core(platform());
        // The token is read from the keyring off the UI thread, shortly after the start.
        QTRY_VERIFY(core.auth().isAuthenticated());
        addRecording(core.repository(), core.storage());
        core.transcriptionQueue().enqueue({item, audio, "Team meeting.m4a", "auto", false, TranscriptionEngine::cloud});

        QTRY_VERIFY_WITH_TIMEOUT(core.repository().hasTranscript(item), transcriptionTimeoutMs);
        QTRY_VERIFY(!core.transcriptionQueue().state(item));
        QCOMPARE(account->service.jobs().size(), 1);
        QCOMPARE(account->service.jobs().front().audio, QByteArray("not really audio"));
        QCOMPARE(core.repository().loadPendingJob(item), std::nullopt);

        const testing::ProcessResult shown = runVesk(*home, {"show", item.lowercase()});
        QCOMPARE(shown.exitStatus, 0);
        QVERIFY2(shown.standardOutput.find("Hello from the fake cloud.") != std::string::npos,
                 shown.standardOutput.c_str());
    }

    // A job that was waiting for the service when the program ended is taken up again at the
    // next start: the same cloud job, no second upload.
    void jobInFlightIsResumedAfterARestart()
    {
        {
            StorageManager storage;
            DatabaseManager database(storage.databaseURL());
            MediaRepository repository(database.dbQueue());
            addRecording(repository, storage);
            CloudTranscriber cloud(account->settings, *account->auth, account->network, "9.9.9");
            const QString jobID = testing::waitForTask(cloud.submitTranscription(audio, "auto", {}));
            repository.savePendingJob(item, jobID.toStdString(), now(), "auto");
        }
        account->service.clearRequests();

        AppCore core(platform());
        QTRY_VERIFY_WITH_TIMEOUT(core.repository().hasTranscript(item), transcriptionTimeoutMs);
        QTRY_VERIFY(!core.transcriptionQueue().state(item));
        QCOMPARE(account->service.requests("POST", "/v1/jobs").size(), 0);
        QCOMPARE(account->service.jobs().size(), 1);
        QCOMPARE(core.repository().loadPendingJob(item), std::nullopt);

        const testing::ProcessResult shown = runVesk(*home, {"show", item.lowercase(), "--format", "text"});
        QCOMPARE(shown.exitStatus, 0);
        QCOMPARE(shown.standardOutput, std::string("Hello from the fake cloud.\n"));
    }
};

QTEST_GUILESS_MAIN(AppCloudTranscriptionTest)
#include "AppCloudTranscription_test.moc"
