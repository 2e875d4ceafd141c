// A meeting recording in the running application is closed when the process is told to end:
// SIGTERM finishes the file and exits 0, and the next start registers the file.
#include <csignal>
#include <thread>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include "Cloud/FakeSecretStore.h"
#include "Core/AppCore.h"
#include "Database/DatabaseManager.h"
#include "Database/MediaRepository.h"
#include "Dictation/FakeDictationPlatform.h"
#include "Files/RecordingsManager.h"
#include "Log/Log.h"
#include "Permissions/FakePermissionBackend.h"
#include "Recording/AudioRecorder.h"
#include "Recording/DeviceManager.h"
#include "Recording/PulseAudioDeviceSystem.h"
#include "testing/AppEnvironment.h"
#include "testing/AudioTestSignals.h"
#include "testing/PulseTestTools.h"
#include "testing/Subprocess.h"
#include "testing/TemporaryFolder.h"
#include "testing/TestEnvironment.h"

using namespace vesk;

// The SIGTERM tests drive a probe in a child process, since the signal has to end a whole program.
// The sleep test builds the AppCore in this process instead, so that it can emit the sleep signal
// itself and look at the recorder directly. Each test run has its own temporary folder as the data
// directory.
class AppRecordingSignalsTest : public QObject {
    Q_OBJECT

    /// Starts the probe in `folder` with `arguments`, after a first launch has imported the
    /// (empty) older library and marked that done.
    static void launchAfterAFirstStart(QProcess &app, const std::filesystem::path &folder, const QStringList &arguments)
    {
        QProcess first;
        first.setProcessEnvironment(testing::isolatedAppEnvironment(folder));
        first.start(QString::fromStdString(testing::environmentPath("VESK_APP_RECORDING_PROBE")), {"--start-only"});
        // The first launch has to end before the second begins, as both use the same data folder.
        QVERIFY(first.waitForFinished(15000));
        QCOMPARE(first.exitCode(), 0);
        app.setProcessEnvironment(testing::isolatedAppEnvironment(folder));
        app.start(QString::fromStdString(testing::environmentPath("VESK_APP_RECORDING_PROBE")), arguments);
        QVERIFY(app.waitForStarted());
    }

private slots:
    void sigtermClosesTheRecording()
    {
        testing::TemporaryFolder folder;
        QProcess app;
        launchAfterAFirstStart(app, folder.path(), {});
        // A failed check in the helper returns only from the helper, so the caller has to ask
        // before it goes on.
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(app.waitForReadyRead(15000), app.readAllStandardError().constData());
        const QString line = QString::fromUtf8(app.readLine()).trimmed();
        QVERIFY2(line.startsWith("recording "), qPrintable(line));
        // The prefix "recording " is 10 characters long; what follows is the path of the file.
        const std::filesystem::path file = line.mid(10).toStdString();

        // 144000 samples at 48 kHz last 3 s, longer than the 2.3 s wait below, so the tone is
        // still sounding when the signal arrives.
        const auto tone = testing::sine(1000, 0.4, 48000 * 3);
        std::thread speaker([&] { testing::playToSink("test_speaker", tone); });
        QTest::qWait(2300);
        ::kill(pid_t(app.processId()), SIGTERM);
        QVERIFY(app.waitForFinished(10000));
        speaker.join();
        const QString output = QString::fromUtf8(app.readAllStandardError());
        // QProcess reports a process killed by a signal as CrashExit, so NormalExit shows that
        // SIGTERM was handled and did not simply end the program.
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(), 0);
        QVERIFY2(output.contains("received signal 15, flushing recorder"), qPrintable(output));

        // The whole recording plays, not only its finished fragments.
        const auto decoded = testing::decodeAudioFile(file);
        const double seconds = double(decoded.size()) / 48000;
        qInfo("%.3f s playable after SIGTERM at 2.3 s", seconds);
        // The length follows from the 2.3 s wait, with room for delays at both ends: 2.5 s, for
        // example, would be 120000 decoded samples.
        QVERIFY2(seconds >= 2.2 && seconds <= 2.8, qPrintable(QString::number(seconds)));
        // The last 9600 samples are the final 0.2 s. Finding the tone there shows that the end of
        // the file holds real sound; the length check above ensures that there are enough samples
        // to step back over.
        const double toneLevel = testing::toneAmplitude(decoded.data() + decoded.size() - 9600, 9600, 1000);
        QVERIFY2(std::abs(toneLevel - 0.4) < 0.06, qPrintable(QString::number(toneLevel)));

        // The next start adopts the file that nobody registered.
        QProcess next;
        next.setProcessEnvironment(testing::isolatedAppEnvironment(folder.path()));
        next.start(QString::fromStdString(testing::environmentPath("VESK_APP_RECORDING_PROBE")), {"--start-only"});
        QVERIFY(next.waitForFinished(15000));
        const QString nextOutput = QString::fromUtf8(next.readAllStandardError());
        QCOMPARE(next.exitCode(), 0);
        QVERIFY2(nextOutput.contains(QString::fromStdString("Adopting orphan recording " + file.filename().string())),
                 qPrintable(nextOutput));
        std::string id;
        {
            // The block ends this test's use of the database before the command-line tool reads
            // the same library.
            DatabaseManager database(folder.path() / "data" / "Vesk" / "vesk.sqlite");
            MediaRepository repository(database.dbQueue());
            QVERIFY(repository.existingAudioRelPaths(MediaKind::recording).contains("recordings/" + file.filename().string()));
            // The scheduler runs its work at once on the calling thread, so no event loop is
            // needed to deliver the rows.
            auto observation = repository.mediaItemRows(
                MediaKind::recording, [](std::function<void()> work) { work(); },
                [&id](std::vector<MediaItemRow> rows) {
                    // With no row, or with a duplicate, the id stays empty and the last check of
                    // the test fails.
                    if (rows.size() == 1)
                        id = rows[0].id;
                },
                [](const db::DatabaseError &) {});
        }
        const auto listed = testing::runProcess(testing::environmentPath("VESK_CLI"),
                                                {"list", "--kind", "recording", "--json"},
                                                {{"XDG_DATA_HOME", (folder.path() / "data").string()}});
        QCOMPARE(listed.exitStatus, 0);
        // The id is tested for being empty first, because searching for an empty string succeeds
        // in any output.
        QVERIFY2(!id.empty() && listed.standardOutput.find(id) != std::string::npos, listed.standardOutput.c_str());
    }

    // SIGTERM while the start sequence waits on a sound server that does not answer (the
    // tests' server is stopped with SIGSTOP): the recording never began, so the process undoes
    // the start, waiting for it or, when it does not end in time, giving it up. Either way the
    // next launch finds no recording, neither an empty one nor a half-written one.
    void sigtermDuringTheStart_data()
    {
        // After 300 ms the server is back while the process is still waiting for the start to end;
        // 4000 ms outlasts that wait, so the process must be gone before the server answers again.
        QTest::addColumn<int>("serverBackAfterMs");
        QTest::addColumn<bool>("givenUp");
        QTest::newRow("start ends while the process waits") << 300 << false;
        QTest::newRow("start given up") << 4000 << true;
    }
    void sigtermDuringTheStart()
    {
        QFETCH(int, serverBackAfterMs);
        QFETCH(bool, givenUp);
        testing::TemporaryFolder folder;
        QProcess app;
        // With this argument the probe reports "ready" and holds the start back until it reads a
        // line, which leaves time to stop the server first.
        launchAfterAFirstStart(app, folder.path(), {"--start-on-input"});
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(app.waitForReadyRead(15000), app.readAllStandardError().constData());
        QCOMPARE(QString::fromUtf8(app.readLine()).trimmed(), "ready");

        const pid_t server = pid_t(testing::testServerPid(testing::environmentPath("VESK_PULSE_TEST_DIR")));
        ::kill(server, SIGSTOP);
        // A failing check returns from the test early, and a server left stopped would hang
        // whatever uses it next. On the normal path SIGCONT has already been sent by then, and a
        // second one changes nothing.
        struct Resume {
            pid_t pid;
            ~Resume() { ::kill(pid, SIGCONT); }   // whatever happens, the server runs again
        } resume{server};
        app.write("go\n");
        // The results are only stored here and checked once the server runs again, so that a
        // failure does not disturb the timing.
        const bool started = app.waitForReadyRead(5000);
        const QString line = QString::fromUtf8(app.readLine()).trimmed();
        QTest::qWait(200);
        ::kill(pid_t(app.processId()), SIGTERM);
        // qWait runs the event loop, which lets QProcess notice an exit, so the state read next is
        // current.
        QTest::qWait(serverBackAfterMs);
        // The wait is bounded: a start that cannot end is given up before the server returns.
        const bool endedWithoutTheServer = app.state() == QProcess::NotRunning;
        ::kill(server, SIGCONT);
        QCOMPARE(endedWithoutTheServer, givenUp);
        QVERIFY(started);
        QCOMPARE(line, "starting");
        // waitForFinished returns false for a process that has already ended, so the state is
        // asked first.
        QVERIFY(app.state() == QProcess::NotRunning || app.waitForFinished(10000));
        const QString output = QString::fromUtf8(app.readAllStandardError());
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(), 0);
        QVERIFY2(output.contains("received signal 15, flushing recorder"), qPrintable(output));

        // Without an error code the iterator throws on a missing folder, so the recordings folder
        // has to exist, though empty.
        std::vector<std::filesystem::path> files;
        for (const auto &entry : std::filesystem::directory_iterator(folder.path() / "data" / "Vesk" / "recordings"))
            files.push_back(entry.path());
        QCOMPARE(files.size(), std::size_t(0));
        QCOMPARE(output.contains("start abandoned"), givenUp);
    }

    void sleepClosesTheRecording()
    {
        testing::TemporaryFolder folder;
        // Set before the AppCore is built, so that its data lands in the temporary folder.
        qputenv("XDG_DATA_HOME", QByteArray::fromStdString((folder.path() / "data").string()));
        qputenv("HOME", QByteArray::fromStdString((folder.path() / "home").string()));
        QCoreApplication::setOrganizationName(QStringLiteral("Vesk"));
        QCoreApplication::setApplicationName(QStringLiteral("Vesk"));
        auto sink = std::make_shared<log::MemorySink>();
        log::addSink(sink);

        AppCore::Platform platform;
        platform.permissionBackend = std::make_unique<FakePermissionBackend>();
        platform.sleepMonitor = std::make_unique<SleepMonitor>();
        // The pointer is taken before the platform is moved into the core; the move hands over
        // ownership but leaves the object at its address.
        SleepMonitor *sleep = platform.sleepMonitor.get();
        platform.audioDevices = std::make_shared<PulseAudioDeviceSystem>();
        platform.secretStore = std::make_unique<FakeSecretStore>();
        platform.dictation = std::move(FakeDictationPlatform(folder.path() / "tmp").platform);
        AppCore core(std::move(platform));

        emit sleep->aboutToSleep();   // nothing records: nothing happens
        QVERIFY(!sink->contains("system will sleep, flushing recorder"));

        // Sleep while a recording starts: it never begins, and nothing of it is left to list.
        core.recorder().start(*core.devices().deviceForCapture());
        QVERIFY(core.recorder().isStarting());
        // The spy also catches a brief switch to recording and back, which the state checks after
        // the signal would miss.
        QSignalSpy recordingSpy(&core.recorder(), &AudioRecorder::isRecordingChanged);
        emit sleep->aboutToSleep();
        // No event loop runs between the signal and these checks, so the start must be undone by
        // the time the emit returns.
        QVERIFY(!core.recorder().isStarting());
        QVERIFY(!core.recorder().isRecording());
        QCOMPARE(recordingSpy.count(), 0);
        QVERIFY(std::filesystem::is_empty(core.storage().recordingsFolder()));
        {
            // Building a second manager on the same root repeats the scan of a next start without
            // a new process.
            RecordingsManager nextStart(core.repository(), core.storage().root());   // adopts stray files
            QCOMPARE(core.repository().mediaItemCount(), 0);
        }

        core.recorder().start(*core.devices().deviceForCapture());
        QTRY_VERIFY_WITH_TIMEOUT(core.recorder().isRecording(), 5000);
        const auto tone = testing::sine(1000, 0.4, 48000 * 2);
        std::thread speaker([&] { testing::playToSink("test_speaker", tone); });
        QTest::qWait(1500);
        emit sleep->aboutToSleep();
        QVERIFY(!core.recorder().isRecording());
        speaker.join();
        QVERIFY(sink->contains("system will sleep, flushing recorder"));
        const auto decoded = testing::decodeAudioFile(*core.recorder().currentURL());
        const double seconds = double(decoded.size()) / 48000;
        // The wait of 1.5 s is 72000 samples; the bounds allow 67200 to 96000.
        QVERIFY2(seconds >= 1.4 && seconds <= 2.0, qPrintable(QString::number(seconds)));
        // Running the event loop for a while gives a queued restart the chance to show itself.
        QTest::qWait(300);
        QVERIFY(!core.recorder().isRecording());   // nothing starts it again
        log::removeSink(sink);
    }
};

// The guiless main needs no display, yet provides the application object and event loop that
// QProcess and the timed waits rely on.
QTEST_GUILESS_MAIN(AppRecordingSignalsTest)
#include "AppRecordingSignals_test.moc"
