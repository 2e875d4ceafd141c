#include <filesystem>

#include <QProcess>
#include <QSettings>
#include <QTest>

#include "Settings/AppSettings.h"
#include "testing/AppEnvironment.h"
#include "testing/TemporaryFolder.h"
#include "testing/TestEnvironment.h"

// The whole application quit from the keyboard right after a server address was typed on the
// Settings page, before Return or leaving the field: Ctrl+Q on the X server, through the
// window's shortcut and the application's one way of ending. A usable address is stored, a
// half-typed one leaves the stored one alone, and the library is left without a log.
class AppQuitTest : public QObject {
    Q_OBJECT

private slots:
    void quittingRightAfterTyping_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("stored");
        QTest::newRow("usable") << "https://stt.example.net " << "https://stt.example.net";
        QTest::newRow("half-typed") << "https://" << "https://saved.example.org";
    }

    void quittingRightAfterTyping()
    {
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        vesk::testing::TemporaryFolder folder;
        QProcessEnvironment environment = vesk::testing::isolatedAppEnvironment(folder.path());
        // The window on this test's display, its accessibility tree built as for a screen reader.
        environment.insert("DISPLAY", qEnvironmentVariable("DISPLAY"));
        environment.insert("DBUS_SESSION_BUS_ADDRESS", qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"));
        environment.insert("QT_QPA_PLATFORM", "xcb");
        environment.insert("QT_QUICK_BACKEND", "software");
        const QString settingsFile = QString::fromStdString((folder.path() / "config/Vesk/Vesk.conf").string());
        {
            QSettings settings(settingsFile, QSettings::IniFormat);
            settings.setValue(QLatin1String(vesk::AppSettings::onboardingDoneKey), true);
            settings.setValue(QLatin1String(vesk::AppSettings::proxyBaseURLKey), "https://saved.example.org");
        }

        QProcess app;
        app.setProcessEnvironment(environment);
        app.start(QString::fromStdString(vesk::testing::environmentPath("VESK_APP_QUIT_PROBE")), {typed});
        QVERIFY(app.waitForStarted());
        QVERIFY(app.waitForFinished(60000));
        const QString output = QString::fromUtf8(app.readAllStandardOutput() + app.readAllStandardError());
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QVERIFY2(app.exitCode() == 0, qPrintable(output));
        QVERIFY2(output.contains(QLatin1String("typed\n")), qPrintable(output));

        const QSettings settings(settingsFile, QSettings::IniFormat);
        QCOMPARE(settings.value(QLatin1String(vesk::AppSettings::proxyBaseURLKey)).toString(), stored);

        // The library was checkpointed and closed: no write-ahead log for the next program to
        // read through.
        const std::filesystem::path library = folder.path() / "data/Vesk/vesk.sqlite";
        QVERIFY(std::filesystem::exists(library));
        std::error_code absent;
        const auto logSize = std::filesystem::file_size(library.string() + "-wal", absent);
        QVERIFY2(absent || logSize == 0, qPrintable(QString::number(logSize) + " bytes of log left"));
    }
};

QTEST_GUILESS_MAIN(AppQuitTest)
#include "AppQuit_test.moc"
