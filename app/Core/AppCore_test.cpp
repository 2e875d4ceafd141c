#include <csignal>
#include <fstream>
#include <iterator>

#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QSettings>
#include <QTest>

#include "Cloud/AuthManager.h"
#include "Cloud/FakeSecretStore.h"
#include "Core/AppCore.h"
#include "Dictation/FakeDictationPlatform.h"
#include "Log/Log.h"
#include "Permissions/FakePermissionBackend.h"
#include "Permissions/PermissionsManager.h"
#include "Recording/AudioRecorder.h"
#include "Recording/FakeAudioDeviceSystem.h"
#include "Settings/AppSettings.h"
#include "Transcription/TranscriptionQueue.h"
#include "Transcription/WhisperTranscriber.h"
#include "testing/AppEnvironment.h"
#include "testing/FakeCloudService.h"
#include "testing/MediaFixtures.h"
#include "testing/TemporaryFolder.h"
#include "testing/TestEnvironment.h"
#include "testing/WhisperTestModels.h"

using namespace vesk;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

/// The environment of a vesk-app run in its own home, with no desktop services reachable.
QProcessEnvironment isolatedEnvironment(const fs::path &folder)
{
    QProcessEnvironment environment = testing::isolatedAppEnvironment(folder);
    environment.insert("QT_QUICK_BACKEND", "software");
    environment.insert("PULSE_SERVER", "unix:/nonexistent/pulse/native");
    return environment;
}

/// True once a vesk-app with its folders in `folder` listens on its instance socket, which it
/// opens once its services and signal handling are in place. A socket file left behind by an
/// instance that has ended refuses the connection.
bool isListening(const fs::path &folder)
{
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString((folder / "run" / "vesk-app.socket").string()));
    return socket.waitForConnected(100);
}

/// Starts vesk-app and waits until it listens on its instance socket.
bool startApp(QProcess &app, const fs::path &folder)
{
    app.setProcessEnvironment(isolatedEnvironment(folder));
    app.start(QString::fromStdString(testing::environmentPath("VESK_APP")), {});
    if (!app.waitForStarted())
        return false;
    for (int i = 0; i < 200 && app.state() == QProcess::Running; ++i) {
        if (isListening(folder))
            return true;
        QTest::qWait(50);
    }
    return false;
}

/// Points the application's folders and settings of this process into `folder`, starting empty.
void useFreshHome(const testing::TemporaryFolder &folder)
{
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString((folder.path() / "data").string()));
    qputenv("HOME", QByteArray::fromStdString((folder.path() / "home").string()));
    testing::useAppTestSettings();
    QSettings().clear();
    // No model hub to reach: the start-up download of the selected model fails at once.
    QSettings().setValue(AppSettings::whisperModelRepositoryURLKey, QStringLiteral("http://127.0.0.1:9"));
}

AppCore::Platform fakePlatform(std::unique_ptr<FakePermissionBackend> backend = std::make_unique<FakePermissionBackend>())
{
    AppCore::Platform platform;
    platform.permissionBackend = std::move(backend);
    platform.sleepMonitor = std::make_unique<SleepMonitor>();
    platform.audioDevices = std::make_shared<FakeAudioDeviceSystem>();
    platform.secretStore = std::make_unique<FakeSecretStore>();
    platform.dictation = std::move(FakeDictationPlatform(std::filesystem::temp_directory_path()).platform);
    return platform;
}

} // namespace

class AppCoreTest : public QObject {
    Q_OBJECT

private slots:
    // Construction builds the services in order and starts the per-launch tasks only after it
    // has returned, once the event loop runs.
    void startUp()
    {
        testing::TemporaryFolder folder;
        useFreshHome(folder);

        auto sink = std::make_shared<log::MemorySink>();
        log::addSink(sink);
        auto backend = std::make_unique<FakePermissionBackend>();
        backend->availability = {true, false, true};
        FakePermissionBackend *fake = backend.get();

        AppCore core(fakePlatform(std::move(backend)));
        const fs::path root = folder.path() / "data" / "Vesk";
        QCOMPARE(core.storage().root(), root);
        for (const char *name : {"recordings", "imports", "dictations", "notes"})
            QVERIFY(fs::is_directory(root / name));
        QVERIFY(fs::is_regular_file(root / "vesk.sqlite"));
        QCOMPARE(core.repository().mediaItemCount(), 0);
        QCOMPARE(fake->probeCount, 1);
        QCOMPARE(core.permissions().microphone(), PermissionStatus::granted);
        QCOMPARE(core.permissions().screenRecording(), PermissionStatus::notDetermined);
        QCOMPARE(core.settings().dictationHotkey(), DictationHotkey::rightOption);
        QCOMPARE(core.whisper().selectedModelID(), QStringLiteral("ggml-large-v3-turbo-q5_0"));
        QVERIFY(!core.whisper().isDownloaded(core.whisper().selectedModelID()));
        QVERIFY(fs::is_directory(root / "whisper-models"));
        // No token is stored: the account starts signed out.
        QVERIFY(!core.auth().isAuthenticated());
        // Dictation records with the meeting recorder's gain as it stands at each start.
        const MicGainProvider micGain = core.micGainProvider();
        QCOMPARE(micGain(), AudioRecorder::defaultMicGain);
        core.recorder().setMicGain(2.5f);
        QCOMPARE(micGain(), 2.5f);

        const auto installerLines = [&] {
            int count = 0;
            for (const auto &entry : sink->entries())
                count += entry.logger == "com.getvesk.app/CLIInstaller";
            return count;
        };
        QCOMPARE(installerLines(), 0);
        QTRY_COMPARE(installerLines(), 1);
        // The one-time import of the older library ran in the background and marked itself done.
        QTRY_COMPARE(core.repository().meta("data_migration_v1"), std::optional<std::string>("completed"));
        // The selected model is missing and no hub answers: its download failed.
        QTRY_VERIFY(core.whisper().modelErrors().contains(core.whisper().selectedModelID()));
        log::removeSink(sink);
    }

    // After start-up, the cloud jobs that were in flight go back to the queue when their audio
    // is still in the library; the others stay pending.
    void resumesPendingCloudJobs()
    {
        testing::TemporaryFolder folder;
        useFreshHome(folder);
        const Uuid present = Uuid::random(), missing = Uuid::random();
        {
            StorageManager storage;
            DatabaseManager database(storage.databaseURL());
            MediaRepository repository(database.dbQueue());
            std::ofstream(storage.recordingsFolder() / "present.m4a") << "audio";
            for (const auto &[id, name] : {std::pair{present, "present.m4a"}, std::pair{missing, "missing.m4a"}}) {
                repository.insertMediaItem({id.lowercase(), MediaKind::recording, 1, std::nullopt,
                                            std::string("recordings/") + name, 5, 1000, false});
                repository.savePendingJob(id, "job-" + id.lowercase(), now(), "de");
            }
        }

        // The selected model is missing: the jobs resume only once its download has ended.
        testing::FakeCloudService hub;
        QVERIFY(hub.listen());
        const QByteArray modelPath = "/resolve/main/ggml-large-v3-turbo-q5_0.bin";
        // A model the recogniser takes: any other file is refused as a bad download.
        testing::writeEmptyWhisperModel(folder.path() / "empty.bin");
        std::ifstream modelFile(folder.path() / "empty.bin", std::ios::binary);
        const std::string model((std::istreambuf_iterator<char>(modelFile)), std::istreambuf_iterator<char>());
        hub.script("GET", modelPath,
                   testing::FakeReply{200, QByteArray::fromStdString(model), "application/octet-stream", 0ms, 300'000,
                                      20ms});
        QSettings().setValue(AppSettings::whisperModelRepositoryURLKey, hub.baseURL());

        auto sink = std::make_shared<log::MemorySink>();
        log::addSink(sink);
        AppCore core(fakePlatform());
        QVERIFY(!sink->contains("Resuming pending transcription: present.m4a"));
        QTRY_VERIFY(!core.whisper().downloadProgress().empty());
        QVERIFY(!sink->contains("Resuming pending transcription: present.m4a"));
        QTRY_VERIFY(sink->contains("Resuming pending transcription: present.m4a"));
        QVERIFY(core.whisper().isDownloaded(core.whisper().selectedModelID()));
        QCOMPARE(hub.requests("GET", modelPath).size(), 1);
        QVERIFY(core.transcriptionQueue().state(present).has_value());
        QVERIFY(!sink->contains("Resuming pending transcription: missing.m4a"));
        QVERIFY(!core.transcriptionQueue().state(missing));
        QVERIFY(core.repository().loadPendingJob(missing).has_value());
        // The cloud engine now waits for the resumed job; it must end before the services go.
        core.transcriptionQueue().cancel(present);
        QTRY_VERIFY(!core.transcriptionQueue().state(present));
        log::removeSink(sink);
    }

    // A recording queued for the local engine is decoded, recognised with the selected model
    // (here the empty test model, which hears no words), split by speaker and saved.
    void transcribesARecordingOnTheMachine()
    {
        testing::TemporaryFolder folder;
        useFreshHome(folder);
        const Uuid id = Uuid::random();
        std::size_t sampleCount = 0;
        {
            StorageManager storage;
            fs::create_directories(storage.root() / "whisper-models");
            testing::writeEmptyWhisperModel(storage.root() / "whisper-models" / "ggml-large-v3-turbo-q5_0.bin");
            const auto &lines = testing::meetingSentences();
            const auto speech = testing::speakTurns(
                {{"en-us+m3", 40, lines[0]}, {"en-us+f4", 70, lines[1]}, {"en-us+m3", 40, lines[2]}}, 0.6,
                folder.path());
            sampleCount = speech.samples.size();
            testing::writeFloatWav(storage.recordingsFolder() / "meeting.wav", speech.samples, 16000);
            DatabaseManager database(storage.databaseURL());
            MediaRepository(database.dbQueue())
                .insertMediaItem({id.lowercase(), MediaKind::recording, 1, std::nullopt, "recordings/meeting.wav",
                                  std::int64_t(sampleCount * 4), 1000, false});
        }

        auto sink = std::make_shared<log::MemorySink>();
        log::addSink(sink);
        AppCore core(fakePlatform());
        core.transcriptionQueue().enqueue({id, core.storage().recordingsFolder() / "meeting.wav", "meeting.wav", "en",
                                           false, TranscriptionEngine::local});
        QTRY_VERIFY_WITH_TIMEOUT(core.repository().hasTranscript(id), 60000);
        QTRY_VERIFY(!core.transcriptionQueue().state(id));
        log::removeSink(sink);

        const std::optional<Transcript> saved = core.repository().loadTranscript(id);
        QVERIFY(saved);
        QCOMPARE(saved->model, std::string("ggml-large-v3-turbo-q5_0"));
        QCOMPARE(saved->language, std::string("en"));
        QVERIFY(saved->segments.empty());
        QCOMPARE(saved->durationMs, std::int64_t(sampleCount * 1000 / 16000));
        QVERIFY(sink->contains("Start local transcription: meeting.wav"));
        bool twoSpeakers = false;
        for (const auto &entry : sink->entries())
            twoSpeakers = twoSpeakers || entry.message.ends_with("0 segments, 2 speakers");
        QVERIFY(twoSpeakers);
    }

    void unreadableDatabaseEndsTheProgram()
    {
        testing::TemporaryFolder folder;
        const fs::path database = folder.path() / "data" / "Vesk" / "vesk.sqlite";
        fs::create_directories(database.parent_path());
        std::ofstream(database) << std::string(4096, 'x');

        QProcess app;
        app.setProcessEnvironment(isolatedEnvironment(folder.path()));
        app.start(QString::fromStdString(testing::environmentPath("VESK_APP")), {});
        QVERIFY(app.waitForFinished(30000));
        const QString output = QString::fromUtf8(app.readAllStandardError());
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(), 1);
        QVERIFY2(output.contains(QStringLiteral("Failed to open database at %1: ").arg(QString::fromStdString(database.string()))),
                 qPrintable(output));
        QVERIFY2(!output.contains(QLatin1String("CLIInstaller")), qPrintable(output));
        QVERIFY(!QFileInfo::exists(QString::fromStdString((folder.path() / "run" / "vesk-app.socket").string())));
    }

    void terminationSignalsEndTheProgramCleanly_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGINT") << SIGINT;
        QTest::newRow("SIGHUP") << SIGHUP;
    }
    void terminationSignalsEndTheProgramCleanly()
    {
        QFETCH(int, signalNumber);
        testing::TemporaryFolder folder;
        QProcess app;
        QVERIFY(startApp(app, folder.path()));
        ::kill(static_cast<pid_t>(app.processId()), signalNumber);
        QVERIFY(app.waitForFinished(10000));
        const QString output = QString::fromUtf8(app.readAllStandardError());
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(), 0);
        QVERIFY2(output.contains(QStringLiteral("[com.getvesk.app/AppCore] received signal %1, flushing recorder")
                                     .arg(signalNumber)),
                 qPrintable(output));
    }

    void secondStartRaisesTheFirstAndEnds()
    {
        testing::TemporaryFolder folder;
        QProcess first;
        QVERIFY(startApp(first, folder.path()));

        QProcess second;
        second.setProcessEnvironment(isolatedEnvironment(folder.path()));
        second.start(QString::fromStdString(testing::environmentPath("VESK_APP")), {});
        QVERIFY(second.waitForFinished(15000));
        QCOMPARE(second.exitCode(), 0);
        const QString output = QString::fromUtf8(second.readAllStandardError());
        QVERIFY2(output.contains(QLatin1String("Vesk is already running; asked it to show its window")),
                 qPrintable(output));
        QVERIFY2(!output.contains(QLatin1String("DatabaseManager")), qPrintable(output)); // never opened the library
        QCOMPARE(first.state(), QProcess::Running);

        ::kill(static_cast<pid_t>(first.processId()), SIGTERM);
        QVERIFY(first.waitForFinished(10000));
        QCOMPARE(first.exitCode(), 0);
    }

    void relaunchWaitsForTheFirstToEnd()
    {
        testing::TemporaryFolder folder;
        QProcess first;
        QVERIFY(startApp(first, folder.path()));

        QProcess second;
        second.setProcessEnvironment(isolatedEnvironment(folder.path()));
        second.start(QString::fromStdString(testing::environmentPath("VESK_APP")), {});
        QVERIFY(second.waitForStarted());
        QTest::qWait(300);
        ::kill(static_cast<pid_t>(first.processId()), SIGTERM);
        QVERIFY(first.waitForFinished(10000));

        // The second start takes over instead of giving up: it opens the library.
        QString output;
        QTRY_VERIFY_WITH_TIMEOUT((output += QString::fromUtf8(second.readAllStandardError()))
                                     .contains(QLatin1String("com.getvesk.database/DatabaseManager")),
                                 10000);
        QVERIFY2(!output.contains(QLatin1String("already running")), qPrintable(output));
        // A signal that arrives before its handlers are in place would end it with the signal.
        QTRY_VERIFY_WITH_TIMEOUT(isListening(folder.path()), 10000);
        QCOMPARE(second.state(), QProcess::Running);
        ::kill(static_cast<pid_t>(second.processId()), SIGTERM);
        QVERIFY(second.waitForFinished(10000));
        QCOMPARE(second.exitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(AppCoreTest)
#include "AppCore_test.moc"
