/*
 * Tests the settings commands as a table, the keyboard grant with and without a display, and the
 * sound grants against four kinds of server. The cases steer the backend through DISPLAY and
 * PULSE_SERVER, which the client libraries read when they connect, so a variable must be set
 * before probe() is called. Each sound case probes twice: the first call has to return at once
 * with the defaults and starts the background question, the second reads what the question led to.
 */
#include <atomic>
#include <optional>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTest>

#include "Permissions/LinuxPermissionBackend.h"
#include "testing/SilentSoundServer.h"
#include "testing/TemporaryFolder.h"

using namespace vesk;

// The real backend against the real services: PulseAudio servers (the test fixture, one
// started here) and an Xvfb display started here.
class LinuxPermissionBackendTest : public QObject {
    Q_OBJECT

private slots:
    void settingsCommandsPerDesktop_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("desktop");
        QTest::addColumn<QStringList>("command");
        const int mic = int(PermissionKind::microphone);
        const int screen = int(PermissionKind::screenRecording);
        const int access = int(PermissionKind::accessibility);
        QTest::newRow("GNOME microphone") << mic << "GNOME" << QStringList{"gnome-control-center", "sound"};
        // Matches on the second name of the list. The screen recording kind opens the sound page,
        // because every kind but accessibility counts as sound.
        QTest::newRow("Ubuntu screen") << screen << "ubuntu:GNOME" << QStringList{"gnome-control-center", "sound"};
        QTest::newRow("GNOME accessibility")
            << access << "GNOME" << QStringList{"gnome-control-center", "universal-access"};
        QTest::newRow("KDE microphone") << mic << "KDE" << QStringList{"systemsettings", "kcm_pulseaudio"};
        QTest::newRow("KDE accessibility") << access << "KDE" << QStringList{"systemsettings", "kcm_access"};
        // A desktop with no entry of its own still gets the mixer for sound, while accessibility,
        // in the next row, has no such fallback.
        QTest::newRow("XFCE sound") << mic << "XFCE" << QStringList{"pavucontrol"};
        QTest::newRow("unknown accessibility") << access << "" << QStringList{};
    }
    void settingsCommandsPerDesktop()
    {
        QFETCH(int, kind);
        QFETCH(QString, desktop);
        QFETCH(QStringList, command);
        QCOMPARE(LinuxPermissionBackend::settingsCommand(PermissionKind(kind), desktop), command);
    }

    void noDisplayMeansNoKeyboardControl()
    {
        // Opening the default display fails without this variable, and the backend reports that as
        // no keyboard control.
        qunsetenv("DISPLAY");
        QVERIFY(!LinuxPermissionBackend().probe().keyboardControl);
    }

    void xvfbOffersKeyboardControl()
    {
        QProcess xvfb;
        // With "-displayfd 1" the server picks a free display number and writes it to standard
        // output once it is ready. Reading that line therefore both waits for the server and names
        // it: "99" becomes ":99".
        xvfb.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                                           QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                                           QStringLiteral("640x480x24")});
        QVERIFY2(xvfb.waitForStarted(), "Xvfb is not installed");
        QVERIFY(xvfb.waitForReadyRead(10000));
        const QByteArray display = xvfb.readAllStandardOutput().trimmed();
        qputenv("DISPLAY", ":" + display);
        // Kept in a variable and checked last, because a failing QVERIFY returns at once and would
        // skip the cleanup, leaving DISPLAY set for later tests.
        const bool available = LinuxPermissionBackend().probe().keyboardControl;
        qunsetenv("DISPLAY");
        xvfb.terminate();
        xvfb.waitForFinished();
        QVERIFY(available);
    }

    // The sound server's answer decides the sound grants; it is asked in the background, so
    // probe() never waits for it. A server that is away or does not answer withholds nothing;
    // a microphone that is not plugged in is no grant either.
    void soundServerDecidesTheSoundGrants_data()
    {
        QTest::addColumn<QString>("server");
        // `answers` only chooses how long to wait for a change that should not come; `systemAudio`
        // is the grant expected in the end.
        QTest::addColumn<bool>("answers");
        QTest::addColumn<bool>("systemAudio");
        QTest::newRow("the tests' server: a microphone and an output") << "fixture" << true << true;
        QTest::newRow("a server with no device at all") << "empty" << true << false;
        QTest::newRow("no server") << "none" << false << true;
        QTest::newRow("a server that never answers") << "silent" << false << true;
    }
    void soundServerDecidesTheSoundGrants()
    {
        QFETCH(QString, server);
        QFETCH(bool, answers);
        QFETCH(bool, systemAudio);
        QVERIFY2(qEnvironmentVariableIsSet("PULSE_SERVER"), "needs the PulseAudioServer fixture");
        const QByteArray fixture = qgetenv("PULSE_SERVER");
        // Puts the fixture's address back on every way out, including the early returns hidden in
        // the QVERIFY and QCOMPARE macros.
        struct Restore {
            QByteArray value;
            ~Restore() { qputenv("PULSE_SERVER", value); }
        } restore{fixture};
        // The folder is declared before the servers that keep their sockets in it, so it is
        // destroyed after them.
        testing::TemporaryFolder folder;
        QProcess empty;
        std::optional<testing::SilentSoundServer> silent;
        if (server == "empty") {
            startEmptyServer(empty, folder.path());
            // A QVERIFY that fails inside the helper returns only from the helper, so the failure
            // has to be looked up here to stop the test.
            if (QTest::currentTestFailed())
                return;
        } else if (server == "none") {
            // No socket exists at this path, so the connection fails without a refusal and the
            // grants must stay.
            qputenv("PULSE_SERVER", "unix:/nonexistent/pulse/native");
        } else if (server == "silent") {
            silent.emplace(folder.path());
            qputenv("PULSE_SERVER", QByteArray::fromStdString(silent->address()));
        }

        LinuxPermissionBackend backend;
        std::atomic<int> changes = 0;
        backend.setChangeListener([&changes] { ++changes; });
        QElapsedTimer timer;
        timer.start();
        PermissionAvailability available = backend.probe();
        // Well under the 3000 ms of soundServerWait: a probe() that waited for the silent server
        // would fail here.
        QVERIFY(timer.elapsed() < 500);
        QVERIFY(available.microphone);   // nothing is known against it yet
        QVERIFY(available.systemAudio);
        if (systemAudio) {
            // An answer that changes nothing, or none: the grants stay.
            QTest::qWait(answers ? 500 : 1000);
            QCOMPARE(changes.load(), 0);
        } else {
            // The stored grants go from {true, true} to {true, false}, which is one change and so
            // one call of the listener.
            QTRY_COMPARE(changes.load(), 1);
        }
        // Reads the stored grants. For the silent server the first question is still open after
        // 1000 ms, so these are still the defaults.
        available = backend.probe();
        QVERIFY(available.microphone);
        QCOMPARE(available.systemAudio, systemAudio);
        if (empty.state() == QProcess::Running) {
            empty.terminate();
            empty.waitForFinished();
        }
    }

private:
    /// A server of the tests' own with no sink and no source: only its socket.
    static void startEmptyServer(QProcess &process, const std::filesystem::path &folder)
    {
        const QString base = QString::fromStdString(folder.string());
        QDir().mkpath(base + "/run");
        QDir().mkpath(base + "/home");
        QFile script(base + "/empty.pa");
        QVERIFY(script.open(QIODevice::WriteOnly));
        // Anonymous access lets the backend in without a cookie. A refusal would take the
        // microphone grant as well, and this case expects to keep it.
        script.write("load-module module-native-protocol-unix auth-anonymous=1 socket=" + base.toUtf8() + "/native\n");
        script.close();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // A home and runtime folder of its own keep this server apart from the user's settings and
        // any running instance. PULSE_SERVER goes because it names the fixture.
        environment.insert("HOME", base + "/home");
        environment.insert("XDG_RUNTIME_DIR", base + "/run");
        environment.remove("PULSE_SERVER");
        process.setProcessEnvironment(environment);
        // "-n" skips the default startup script, so only the module in empty.pa is loaded and no
        // sink or source appears. The exit options keep the server up while no client is
        // connected.
        process.start("pulseaudio", {"-n", "-F", base + "/empty.pa", "--daemonize=no", "--exit-idle-time=-1",
                                     "--disallow-exit", "--realtime=no", "--high-priority=no",
                                     "--log-target=file:" + base + "/pulse.log"});
        QVERIFY(process.waitForStarted());
        // The socket appears once the module has loaded; probing earlier would look like the case
        // with no server.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(base + "/native"), 10000);
        qputenv("PULSE_SERVER", "unix:" + base.toUtf8() + "/native");
    }
};

// Gives the tests a core application with an event loop but no GUI, so they start without a
// display.
QTEST_GUILESS_MAIN(LinuxPermissionBackendTest)
#include "LinuxPermissionBackend_test.moc"
