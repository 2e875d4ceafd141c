/*
 * Runs one DesktopEntries object against real files in a temporary folder. The setup writes the
 * entries and points the XDG variables there before it creates the object, which takes its folder
 * list in its constructor. The tests then share that object: first the look-ups on the initial
 * files, then changes to the files, which the watcher has to notice. Waiting is done with the QTRY
 * macros, since they run the event loop that delivers timers, watcher signals and queued results.
 */
#include <memory>

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QTest>

#include "Dictation/DesktopEntries.h"
#include "testing/TemporaryFolder.h"

using namespace vesk;

// Desktop entries in a private pair of XDG data folders: "home" ($XDG_DATA_HOME) and "system"
// ($XDG_DATA_DIRS).
class DesktopEntriesTest : public QObject {
    Q_OBJECT

private:
    // Declared before entries_ and therefore destroyed after it, so the folder outlives the object
    // that watches it.
    vesk::testing::TemporaryFolder folder_;
    std::unique_ptr<DesktopEntries> entries_;

    void write(const QString &dataFolder, const QString &relative, const QByteArray &content)
    {
        const QString path = QString::fromStdString(folder_.path().string()) + QLatin1Char('/') + dataFolder +
                             QStringLiteral("/applications/") + relative;
        // Creates missing sub-folders as well, which the vendor entries rely on.
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

private slots:
    void initTestCase()
    {
        const QString root = QString::fromStdString(folder_.path().string());
        qputenv("XDG_DATA_HOME", (root + QStringLiteral("/home")).toUtf8());
        qputenv("XDG_DATA_DIRS", (root + QStringLiteral("/system")).toUtf8());
        write("system", "org.example.Editor.desktop",
              "[Desktop Entry]\nType=Application\nName=Example Editor\nStartupWMClass=ExEdit\n");
        write("system", "notes.desktop", "[Desktop Entry]\nType=Application\nName=System Notes\n");
        // Has the same id as the system's notes entry, and the home folder is searched first, so
        // this name must win. The "\s" in the file stands for a space.
        write("home", "notes.desktop", "# the user's own copy\n[Desktop Entry]\nType=Application\nName=My\\sNotes\n");
        write("system", "gone.desktop", "[Desktop Entry]\nType=Application\nName=Gone\nHidden=true\n");
        write("system", "vendor/term.desktop", "[Desktop Entry]\nType=Application\nName=Terminal\n");
        write("system", "link.desktop", "[Desktop Entry]\nType=Link\nName=A Link\n");
        // The second group repeats Name and adds a StartupWMClass; neither may reach the entry.
        write("system", "actions.desktop",
              "[Desktop Entry]\nType=Application\nName=Actions App\n[Desktop Action new]\nName=New Window\n"
              "StartupWMClass=Elsewhere\n");
        entries_ = std::make_unique<DesktopEntries>();
        // Read in the background: nothing is known before the reading has come back.
        QCOMPARE(entries_->applicationName("ExEdit", "exedit"), std::nullopt);
        // The result arrives as a queued call, so it cannot come in before the event loop runs
        // here. That makes the check above independent of how fast the scan is.
        QTRY_VERIFY(entries_->isLoaded());
    }

    void foldersFollowTheEnvironment()
    {
        const QString root = QString::fromStdString(folder_.path().string());
        QCOMPARE(DesktopEntries::applicationFolders(),
                 QStringList({root + "/home/applications", root + "/system/applications"}));
    }

    void nameOfWindowClass_data()
    {
        QTest::addColumn<QString>("windowClass");
        QTest::addColumn<QString>("instance");
        QTest::addColumn<QString>("name");   // empty: none
        QTest::newRow("StartupWMClass") << "ExEdit" << "exedit" << "Example Editor";
        // The id is "org.example.Editor", and only its part after the last dot equals the class.
        QTest::newRow("last part of a reverse-DNS file name") << "Editor" << "editor" << "Example Editor";
        QTest::newRow("file name, any case") << "Notes" << "notes" << "My Notes";
        // The class matches nothing, so the instance alone has to find the entry.
        QTest::newRow("instance when the class does not match") << "Xyz" << "notes" << "My Notes";
        QTest::newRow("sub-folder gives a dashed id") << "vendor-term" << "" << "Terminal";
        QTest::newRow("hidden entry") << "Gone" << "gone" << "";
        QTest::newRow("not an application") << "Link" << "link" << "";
        QTest::newRow("keys of other groups") << "Elsewhere" << "elsewhere" << "";
        QTest::newRow("no entry") << "Unknown" << "unknown" << "";
    }
    void nameOfWindowClass()
    {
        QFETCH(QString, windowClass);
        QFETCH(QString, instance);
        QFETCH(QString, name);
        const std::optional<QString> found = entries_->applicationName(windowClass, instance);
        // A missing name becomes an empty string, which the rows use for "none".
        QCOMPARE(found.value_or(QString()), name);
    }

    // Entries installed, replaced or removed while the program runs are read again, in new sub-folders
    // too; an entry removed is gone.
    void changesOfTheFoldersAreFollowed()
    {
        write("home", "fresh.desktop", "[Desktop Entry]\nType=Application\nName=Fresh App\n");
        // The default wait of five seconds leaves ample room for the 500 ms delay and the scan.
        QTRY_COMPARE(entries_->applicationName("Fresh", "fresh"), QStringLiteral("Fresh App"));
        // The sub-folder is new, so its creation is seen through the watched "applications" folder
        // above it. The reading that follows also adds a watch on the sub-folder, which the
        // replacement below depends on.
        write("system", "newvendor/late.desktop", "[Desktop Entry]\nType=Application\nName=Late App\n");
        QTRY_COMPARE(entries_->applicationName("newvendor-late", ""), QStringLiteral("Late App"));
        // Replaced as package managers and most editors replace a file: a new file renamed over it.
        QSaveFile replaced(QString::fromStdString(folder_.path().string()) + "/system/applications/newvendor/late.desktop");
        QVERIFY(replaced.open(QIODevice::WriteOnly));
        replaced.write("[Desktop Entry]\nType=Application\nName=Later App\n");
        // The commit renames the temporary file over the old one, which changes the directory and
        // so reaches the watcher.
        QVERIFY(replaced.commit());
        QTRY_COMPARE(entries_->applicationName("newvendor-late", ""), QStringLiteral("Later App"));
        QVERIFY(QFile::remove(QString::fromStdString(folder_.path().string()) + "/home/applications/fresh.desktop"));
        // The index is replaced, not merged, so the removed entry must vanish from it.
        QTRY_COMPARE(entries_->applicationName("Fresh", "fresh"), std::nullopt);
    }
};

// Gives the tests an event loop without needing a display.
QTEST_GUILESS_MAIN(DesktopEntriesTest)
#include "DesktopEntries_test.moc"
