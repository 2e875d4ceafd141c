#include <filesystem>

#include <QProcess>
#include <QSettings>
#include <QTest>

#include "Database/DatabaseManager.h"
#include "Database/MediaRepository.h"
#include "Settings/AppSettings.h"
#include "testing/AppEnvironment.h"
#include "testing/DictationRecords.h"
#include "testing/RecordingRecords.h"
#include "testing/TemporaryFolder.h"
#include "testing/TestEnvironment.h"

using namespace vesk;

// The whole application quit from the keyboard right after typing, before Return or leaving
// the field: Ctrl+Q on the X server, through the window's shortcut and the application's one
// way of ending. Each field keeps what it would have kept on Return: a usable server address
// is stored and a half-typed one leaves the stored one alone; a new vocabulary term is added,
// blanks add none; a detail sheet's new title is stored. Every way, the library is left
// without a log.
class AppQuitTest : public QObject {
    Q_OBJECT

private slots:
    void quittingRightAfterTyping_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("stored");
        QTest::newRow("a usable address") << "address" << "https://stt.example.net " << "https://stt.example.net";
        QTest::newRow("a half-typed address") << "address" << "https://" << "https://saved.example.org";
        QTest::newRow("a term") << "term" << " AT&T " << "AT&T";
        QTest::newRow("blanks for a term") << "term" << "   " << "";
        QTest::newRow("a title") << "title" << "Budget review " << "Budget review";
    }

    void quittingRightAfterTyping()
    {
        QFETCH(QString, field);
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        testing::TemporaryFolder folder;
        QProcessEnvironment environment = testing::isolatedAppEnvironment(folder.path());
        // The window on this test's display, its accessibility tree built as for a screen reader.
        environment.insert("DISPLAY", qEnvironmentVariable("DISPLAY"));
        environment.insert("DBUS_SESSION_BUS_ADDRESS", qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"));
        environment.insert("QT_QPA_PLATFORM", "xcb");
        environment.insert("QT_QUICK_BACKEND", "software");
        const QString settingsFile = QString::fromStdString((folder.path() / "config/Vesk/Vesk.conf").string());
        {
            QSettings settings(settingsFile, QSettings::IniFormat);
            settings.setValue(QLatin1String(AppSettings::onboardingDoneKey), true);
            settings.setValue(QLatin1String(AppSettings::proxyBaseURLKey), "https://saved.example.org");
        }
        // A recording to rename, and an application dictated into for the vocabulary.
        const std::filesystem::path database = folder.path() / "data" / "Vesk" / "vesk.sqlite";
        Uuid recording;
        {
            DatabaseManager manager(database);
            MediaRepository repository(manager.dbQueue());
            recording = testing::addRecordingRecord(repository, "Weekly sync", 1'741'000'000, 61'000);
            testing::addDictation(repository, "org.kde.kate", "Kate", "Refactor the loader");
        }

        QProcess app;
        app.setProcessEnvironment(environment);
        app.start(QString::fromStdString(testing::environmentPath("VESK_APP_QUIT_PROBE")), {field, typed});
        QVERIFY(app.waitForStarted());
        QVERIFY(app.waitForFinished(60000));
        const QString output = QString::fromUtf8(app.readAllStandardOutput() + app.readAllStandardError());
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QVERIFY2(app.exitCode() == 0, qPrintable(output));
        QVERIFY2(output.contains(QLatin1String("typed\n")), qPrintable(output));

        // The library was checkpointed and closed: no write-ahead log for the next program to
        // read through.
        QVERIFY(std::filesystem::exists(database));
        std::error_code absent;
        const auto logSize = std::filesystem::file_size(database.string() + "-wal", absent);
        QVERIFY2(absent || logSize == 0, qPrintable(QString::number(logSize) + " bytes of log left"));

        const QSettings settings(settingsFile, QSettings::IniFormat);
        DatabaseManager manager(database);
        MediaRepository repository(manager.dbQueue());
        if (field == QLatin1String("address")) {
            QCOMPARE(settings.value(QLatin1String(AppSettings::proxyBaseURLKey)).toString(), stored);
        } else if (field == QLatin1String("term")) {
            const std::vector<std::string> terms = repository.topVocabulary("org.kde.kate", 10);
            QCOMPARE(terms.empty() ? QString() : QString::fromStdString(terms.front()), stored);
            QVERIFY(terms.size() <= 1);
        } else {
            QCOMPARE(QString::fromStdString(repository.mediaItem(recording)->title.value_or("")), stored);
        }
    }
};

QTEST_GUILESS_MAIN(AppQuitTest)
#include "AppQuit_test.moc"
