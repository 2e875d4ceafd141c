// An import under way when the application ends leaves nothing behind: the shutdown removes
// its folder, and after a kill that skips the shutdown the next start sweeps it away.
#include <csignal>
#include <fstream>

#include <fcntl.h>
#include <unistd.h>

#include <QProcess>
#include <QTest>

#include "Imports/ImportService.h"
#include "testing/AppEnvironment.h"
#include "testing/TemporaryFolder.h"
#include "testing/TestEnvironment.h"

using namespace vesk;
namespace fs = std::filesystem;

class AppImportSignalsTest : public QObject {
    Q_OBJECT

    fs::path importsFolder(const testing::TemporaryFolder &folder) const
    {
        return folder.path() / "data" / "Vesk" / "imports";
    }

    std::vector<fs::path> importFolders(const testing::TemporaryFolder &folder) const
    {
        std::vector<fs::path> folders;
        std::error_code error;
        for (const auto &entry : fs::directory_iterator(importsFolder(folder), error))
            folders.push_back(entry.path());
        return folders;
    }

    /// Starts the probe, importing a large file when one is given, and waits until it is ready.
    static void launch(QProcess &app, const testing::TemporaryFolder &folder, const QStringList &arguments)
    {
        app.setProcessEnvironment(testing::isolatedAppEnvironment(folder.path()));
        app.start(QString::fromStdString(testing::environmentPath("VESK_APP_IMPORT_PROBE")), arguments);
        QVERIFY(app.waitForStarted());
        QVERIFY2(app.waitForReadyRead(15000), app.readAllStandardError().constData());
        QCOMPARE(app.readLine().trimmed(), QByteArray("ready"));
    }

    /// Imports a large file and ends the probe with `signal` while the copy is under way.
    void cutOffAnImport(const testing::TemporaryFolder &folder, int signal)
    {
        // Large enough that the copy takes a while; sparse, so that making it costs nothing.
        const fs::path source = folder.path() / "long talk.mp4";
        const int fd = ::open(source.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        QVERIFY(fd >= 0 && ::ftruncate(fd, off_t(1) << 30) == 0);
        ::close(fd);

        QProcess app;
        launch(app, folder, {QString::fromStdString(source.string())});
        if (QTest::currentTestFailed())
            return;
        const auto copying = [&] {
            for (const fs::path &import : importFolders(folder))
                if (fs::exists(import / "original.mp4"))
                    return true;
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(copying(), 15000);
        ::kill(pid_t(app.processId()), signal);
        QVERIFY(app.waitForFinished(10000));
        QVERIFY2(!app.readAllStandardOutput().contains("imported"), "the import finished before it was cut off");
    }

private slots:
    void quitDuringACopyRemovesTheImport()
    {
        testing::TemporaryFolder folder;
        cutOffAnImport(folder, SIGTERM);
        QVERIFY(importFolders(folder).empty());
    }

    void aKilledImportIsSweptAtTheNextStart()
    {
        testing::TemporaryFolder folder;
        cutOffAnImport(folder, SIGKILL);
        if (QTest::currentTestFailed())
            return;
        const std::vector<fs::path> left = importFolders(folder);
        QCOMPARE(left.size(), std::size_t(1));
        // A folder of the imports that is younger stays: it may be an import under way.
        const fs::path young = importsFolder(folder) / "3F2504E0-4F89-11D3-9A0C-0305E82C3301";
        fs::create_directories(young);
        std::ofstream(young / ImportService::unfinishedMarker).close();
        // An old folder without the marker is never taken for a leftover: an older version's
        // import the library does not list, say, holds the user's only copy.
        const fs::path unlisted = importsFolder(folder) / "6BA7B810-9DAD-11D1-80B4-00C04FD430C8";
        fs::create_directories(unlisted);
        std::ofstream(unlisted / "original.m4a") << "audio";
        const auto old = fs::file_time_type::clock::now() - ImportService::abandonedAfter - std::chrono::seconds(5);
        fs::last_write_time(left[0], old);
        fs::last_write_time(unlisted, old);

        QProcess app;
        launch(app, folder, {});
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY_WITH_TIMEOUT(!fs::exists(left[0]), 10000);
        QVERIFY(fs::exists(young));
        QVERIFY(fs::exists(unlisted / "original.m4a"));
        app.terminate();
        QVERIFY(app.waitForFinished(10000));
        const QByteArray log = app.readAllStandardError();
        QVERIFY2(log.contains("Removed 1 unfinished import folder(s) left by an earlier run"), log.constData());
    }
};

QTEST_GUILESS_MAIN(AppImportSignalsTest)
#include "AppImportSignals_test.moc"
