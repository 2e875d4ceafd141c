#include <QProcess>
#include <QTest>

#include "Permissions/LinuxPermissionBackend.h"

using namespace vesk;

// The real backend against the real services: a private PulseAudio server (the test fixture)
// and an Xvfb display started here.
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
        QTest::newRow("Ubuntu screen") << screen << "ubuntu:GNOME" << QStringList{"gnome-control-center", "sound"};
        QTest::newRow("GNOME accessibility")
            << access << "GNOME" << QStringList{"gnome-control-center", "universal-access"};
        QTest::newRow("KDE microphone") << mic << "KDE" << QStringList{"systemsettings", "kcm_pulseaudio"};
        QTest::newRow("KDE accessibility") << access << "KDE" << QStringList{"systemsettings", "kcm_access"};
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
        qunsetenv("DISPLAY");
        QVERIFY(!LinuxPermissionBackend().probe().keyboardControl);
    }

    void xvfbOffersKeyboardControl()
    {
        QProcess xvfb;
        xvfb.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                                           QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                                           QStringLiteral("640x480x24")});
        QVERIFY2(xvfb.waitForStarted(), "Xvfb is not installed");
        QVERIFY(xvfb.waitForReadyRead(10000));
        const QByteArray display = xvfb.readAllStandardOutput().trimmed();
        qputenv("DISPLAY", ":" + display);
        const bool available = LinuxPermissionBackend().probe().keyboardControl;
        qunsetenv("DISPLAY");
        xvfb.terminate();
        xvfb.waitForFinished();
        QVERIFY(available);
    }

    void soundServerDecidesMicrophoneAndSystemAudio()
    {
        // The fixture's server has a microphone source and a default output with its monitor.
        QVERIFY2(qEnvironmentVariableIsSet("PULSE_SERVER"), "needs the PulseAudioServer fixture");
        PermissionAvailability available = LinuxPermissionBackend().probe();
        QVERIFY(available.microphone);
        QVERIFY(available.systemAudio);

        const QByteArray server = qgetenv("PULSE_SERVER");
        qputenv("PULSE_SERVER", "unix:/nonexistent/pulse/native");
        available = LinuxPermissionBackend().probe();
        qputenv("PULSE_SERVER", server);
        QVERIFY(!available.microphone);
        QVERIFY(!available.systemAudio);
    }
};

QTEST_GUILESS_MAIN(LinuxPermissionBackendTest)
#include "LinuxPermissionBackend_test.moc"
