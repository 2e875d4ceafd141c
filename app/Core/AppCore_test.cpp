#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QScopeGuard>
#include <QSettings>
#include <QTest>
#include <QThreadPool>

#include "Cloud/AuthManager.h"
#include "Cloud/FakeSecretStore.h"
#include "Core/AppCore.h"
#include "Dictation/FakeDictationPlatform.h"
#include "Log/Log.h"
#include "Permissions/FakePermissionBackend.h"
#include "Permissions/PermissionsManager.h"
#include "Platform/Pulse/PulseContext.h"
#include "Recording/AudioRecorder.h"
#include "Recording/FakeAudioDeviceSystem.h"
#include "Settings/AppSettings.h"
#include "Transcription/TranscriptionQueue.h"
#include "Transcription/WhisperTranscriber.h"
#include "testing/AppEnvironment.h"
#include "testing/FakeCloudService.h"
#include "testing/FileModes.h"
#include "testing/MediaFixtures.h"
#include "testing/SilentSoundServer.h"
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

/// The kernel ids of the threads that logged a message starting with `prefix`.
class LoggingThreads final : public spdlog::sinks::base_sink<std::mutex> {
public:
    explicit LoggingThreads(std::string prefix)
        : prefix_(std::move(prefix))
    {
    }
    std::vector<std::size_t> threads()
    {
        std::lock_guard lock(mutex_);
        return threads_;
    }

protected:
    void sink_it_(const spdlog::details::log_msg &msg) override
    {
        if (std::string_view(msg.payload.data(), msg.payload.size()).starts_with(prefix_))
            threads_.push_back(msg.thread_id);
    }
    void flush_() override {}

private:
    std::string prefix_;
    std::vector<std::size_t> threads_;
};

/// Sets or clears the immutable flag of `file`, which keeps even the superuser from changing
/// its mode; false where the file system or the process's rights do not allow it.
bool setImmutable(const fs::path &file, bool immutable)
{
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        flags = immutable ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
}

/// Makes the library's folder `name` under `root` (0700), holding `files` with the mode 0644
/// that an older version left them; returns the folder.
fs::path folderOfLooseFiles(const fs::path &root, const char *name, const std::vector<std::string> &files)
{
    const fs::path folder = root / name;
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms(0700));
    for (const std::string &file : files) {
        std::ofstream(folder / file) << "the user's";
        fs::permissions(folder / file, fs::perms(0644));
    }
    return folder;
}

/// How many times the library's modes were walked, by the log.
int modeWalks(log::MemorySink &sink)
{
    int walks = 0;
    for (const auto &entry : sink.entries())
        walks += entry.message.starts_with("Library made owner-only");
    return walks;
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
        for (const char *made : {"", "recordings", "imports", "dictations", "notes", "whisper-models"})
            QCOMPARE(testing::modeOf(root / made), 0700);
        QCOMPARE(testing::modeOf(root / "vesk.sqlite"), 0600);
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

    // A library an older version left with the umask's modes is made owner-only at the first
    // start, in the background, which logs how much it changed; a link inside is not followed
    // and the root keeps its mode. Later starts leave modes alone: one the user sets afterwards
    // stays.
    void tightensAnOlderLibraryOnce()
    {
        testing::TemporaryFolder folder;
        useFreshHome(folder);
        const fs::path root = folder.path() / "data" / "Vesk";
        const fs::path outside = folder.path() / "elsewhere.m4a";
        std::ofstream(outside) << "not the library's";
        fs::permissions(outside, fs::perms(0644));
        const char *loose[] = {"recordings/", "recordings/Meeting-2025-03-03-090507.m4a", "imports/", "imports/4F1C/",
                               "imports/4F1C/original.mp3", "dictations/", "notes/", "vesk.sqlite"};
        for (const fs::path name : loose) {
            if (name.filename().empty())
                fs::create_directories(root / name);
            else if (name != "vesk.sqlite")
                std::ofstream(root / name) << "audio";
        }
        { DatabaseManager older(root / "vesk.sqlite"); }
        for (const fs::path name : loose)
            fs::permissions(root / name, fs::perms(name.filename().empty() ? 0755 : 0644));
        fs::permissions(root, fs::perms(0755));
        fs::create_symlink(outside, root / "recordings" / "linked.m4a");

        auto sink = std::make_shared<log::MemorySink>();
        auto walkers = std::make_shared<LoggingThreads>("Library made owner-only");
        log::addSink(sink);
        log::addSink(walkers);
        const auto removed = qScopeGuard([&] {
            log::removeSink(sink);
            log::removeSink(walkers);
        });
        {
            AppCore core(fakePlatform());
            QTRY_COMPARE(core.repository().meta("library_modes_v1"), std::optional<std::string>("completed"));
            for (const fs::path name : loose)
                QCOMPARE(testing::modeOf(root / name), name.filename().empty() ? 0700 : 0600);
            // SQLite made its journal files with the database file's mode of the moment.
            for (const char *journal : {"vesk.sqlite-wal", "vesk.sqlite-shm"})
                QCOMPARE(testing::modeOf(root / journal), 0600);
            QCOMPARE(testing::modeOf(outside), 0644);
            QCOMPARE(testing::modeOf(root), 0755);
            QVERIFY(sink->contains("Library made owner-only: 10 files and folders changed, 0 could not be"));
            // Not on the UI thread, which this test runs on.
            QCOMPARE(walkers->threads().size(), std::size_t(1));
            QVERIFY(walkers->threads().front() != std::size_t(::gettid()));
            QTRY_COMPARE(core.repository().meta("data_migration_v1"), std::optional<std::string>("completed"));
        }

        const fs::path shared = root / "recordings" / "Meeting-2025-03-03-090507.m4a";
        fs::permissions(shared, fs::perms(0640));
        {
            AppCore again(fakePlatform());
            QVERIFY(QThreadPool::globalInstance()->waitForDone(30000));
        }
        QCOMPARE(testing::modeOf(shared), 0640);
        QCOMPARE(modeWalks(*sink), 1);
    }

    // A file whose mode cannot be changed (another user's file; here an immutable one, which
    // even the superuser cannot change) is counted in the log, and the library is not done:
    // the next start tries that file again, and only that file, so that the modes the user set
    // in between stay.
    void anUnchangeableFileIsTriedAgain()
    {
        testing::TemporaryFolder folder;
        useFreshHome(folder);
        const fs::path recordings =
            folderOfLooseFiles(folder.path() / "data" / "Vesk", "recordings", {"locked.m4a", "open.m4a"});
        const fs::path locked = recordings / "locked.m4a", open = recordings / "open.m4a";
        if (!setImmutable(locked, true))
            QSKIP("no immutable files here (the file system lacks them or the process may not set them)");
        auto unlocked = qScopeGuard([&] { setImmutable(locked, false); });

        auto sink = std::make_shared<log::MemorySink>();
        log::addSink(sink);
        const auto removed = qScopeGuard([&] { log::removeSink(sink); });
        {
            AppCore core(fakePlatform());
            QVERIFY(QThreadPool::globalInstance()->waitForDone(30000));
            QVERIFY(sink->contains("Library made owner-only: 1 files and folders changed, 1 could not be"));
            QCOMPARE(testing::modeOf(open), 0600);
            QCOMPARE(testing::modeOf(locked), 0644);
            QCOMPARE(core.repository().meta("library_modes_v1"), std::nullopt);
        }
        setImmutable(locked, false);
        unlocked.dismiss();
        fs::permissions(open, fs::perms(0640));
        fs::permissions(recordings, fs::perms(0750));
        {
            AppCore again(fakePlatform());
            QTRY_COMPARE(again.repository().meta("library_modes_v1"), std::optional<std::string>("completed"));
            QVERIFY(sink->contains("Library made owner-only: 1 files and folders changed, 0 could not be"));
            QCOMPARE(testing::modeOf(locked), 0600);
            QCOMPARE(testing::modeOf(open), 0640);
            QCOMPARE(testing::modeOf(recordings), 0750);
        }
        QCOMPARE(modeWalks(*sink), 2);
    }

    // The services may go (the application ends) while the walk runs: it holds what it uses
    // itself, ends its work and records it.
    void theWalkOutlivesTheServices()
    {
        testing::TemporaryFolder folder;
        useFreshHome(folder);
        std::vector<std::string> names;
        for (int i = 0; i < 5000; ++i)
            names.push_back("Meeting-" + std::to_string(i) + ".md");
        const fs::path notes = folderOfLooseFiles(folder.path() / "data" / "Vesk", "notes", names);

        auto sink = std::make_shared<log::MemorySink>();
        log::addSink(sink);
        const auto removed = qScopeGuard([&] { log::removeSink(sink); });
        { AppCore gone(fakePlatform()); }
        QVERIFY(QThreadPool::globalInstance()->waitForDone(60000));
        QVERIFY(sink->contains("Library made owner-only: 5000 files and folders changed, 0 could not be"));
        QCOMPARE(testing::modeOf(notes / "Meeting-4999.md"), 0600);
        DatabaseManager database(folder.path() / "data" / "Vesk" / "vesk.sqlite");
        QCOMPARE(MediaRepository(database.dbQueue()).meta("library_modes_v1"), std::optional<std::string>("completed"));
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

    // The device list changes when the sound server comes back: the grants are read again,
    // so that an answer missed while it was away is not kept.
    void soundServerReturningReadsTheGrantsAgain()
    {
        testing::TemporaryFolder folder;
        useFreshHome(folder);
        auto backend = std::make_unique<FakePermissionBackend>();
        FakePermissionBackend *fake = backend.get();
        AppCore::Platform platform = fakePlatform(std::move(backend));
        auto audio = std::static_pointer_cast<FakeAudioDeviceSystem>(platform.audioDevices);
        AppCore core(std::move(platform));
        const int before = fake->probeCount;
        AudioInputDevice microphone;
        microphone.id = 3;
        microphone.uid = QStringLiteral("alsa_input.pci-0000_00_1f.3.analog-stereo");
        microphone.name = QStringLiteral("Built-in Microphone");
        audio->changeDevices({microphone});
        QTRY_COMPARE(fake->probeCount, before + 1);
    }

    // A sound server that takes connections and never answers (hung or stopped): the
    // application's window comes up all the same within a few seconds, and a recording's start
    // fails with its error once the server has not answered in time.
    void aSilentSoundServerHoldsNothingUp()
    {
        // The time of a start with no sound server at all (the connection refused at once),
        // which a sanitized build or a busy machine makes several times longer. The silent
        // server may cost one wait for its answer, never more: a start that waited on it at
        // every step, or for good, takes longer than that.
        qint64 withoutServer = 0;
        {
            testing::TemporaryFolder reference;
            QProcess app;
            QElapsedTimer started;
            started.start();
            QVERIFY(startApp(app, reference.path()));
            withoutServer = started.elapsed();
            ::kill(static_cast<pid_t>(app.processId()), SIGTERM);
            QVERIFY(app.waitForFinished(10000));
        }

        testing::TemporaryFolder folder;
        testing::SilentSoundServer server(folder.path());
        QProcess app;
        QProcessEnvironment environment = isolatedEnvironment(folder.path());
        environment.insert("PULSE_SERVER", QString::fromStdString(server.address()));
        app.setProcessEnvironment(environment);
        QElapsedTimer shown;
        shown.start();
        app.start(QString::fromStdString(testing::environmentPath("VESK_APP")), {});
        QVERIFY(app.waitForStarted());
        // It listens for a second start once its window is loaded.
        QTRY_VERIFY_WITH_TIMEOUT(isListening(folder.path()) || app.state() != QProcess::Running, 15000);
        QCOMPARE(app.state(), QProcess::Running);
        qInfo("window up after %lld ms, %lld ms without a server", shown.elapsed(), withoutServer);
        const auto allowed = withoutServer + 2 * qint64(platform::PulseContext::answerTimeout.count());
        QVERIFY2(shown.elapsed() < allowed, qPrintable(QString::number(shown.elapsed())));
        ::kill(static_cast<pid_t>(app.processId()), SIGTERM);
        QVERIFY(app.waitForFinished(10000));
        QCOMPARE(app.exitCode(), 0);

        useFreshHome(folder);
        const QByteArray before = qgetenv("PULSE_SERVER");
        qputenv("PULSE_SERVER", QByteArray::fromStdString(server.address()));
        AppCore core(fakePlatform());
        AudioInputDevice microphone;
        microphone.id = 1;
        microphone.uid = QStringLiteral("alsa_input.usb-headset");
        microphone.name = QStringLiteral("Headset");
        QElapsedTimer started;
        started.start();
        core.recorder().start(microphone);
        QTRY_VERIFY_WITH_TIMEOUT(!core.recorder().isStarting(), platform::PulseContext::answerTimeout.count() + 3000);
        qputenv("PULSE_SERVER", before);
        QVERIFY(!core.recorder().isRecording());
        QCOMPARE(core.recorder().lastError(),
                 QString::fromUtf8("Audio engine error: Microphone capture error: PulseAudio connection \u2192 the sound "
                                   "server did not answer"));
        QVERIFY(std::filesystem::is_empty(core.storage().recordingsFolder()));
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
