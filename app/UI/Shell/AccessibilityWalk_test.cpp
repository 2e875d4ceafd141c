// The whole application as a screen reader reaches it: every page and sheet at the window's
// smallest and at a large size, each walked over AT-SPI on the test's own accessibility bus
// by testing/atspi-walk.py (pyatspi, what Orca uses). Every control a user can act on has a
// name, and no name is on two controls of one screen. The walk's table of screens and
// controls is written to screenshots/accessibility-walk.txt in the test's build folder.

#include <QAccessible>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QQuickWindow>
#include <QSettings>
#include <QTest>

#include "Database/DatabaseManager.h"
#include "Database/MediaRepository.h"
#include "Settings/AppSettings.h"
#include "UI/Shell/VeskApp.h"
#include "testing/AccessibleTree.h"
#include "testing/DictationRecords.h"
#include "testing/ImportRecords.h"
#include "testing/RecordingRecords.h"
#include "testing/TemporaryFolder.h"
#include "testing/TestEnvironment.h"

using namespace vesk;
using testing::findAccessible;

namespace {

// Takes the first exposed Quick window and gives null while there is none, so the test can poll it
// until the window system has really shown the window.
QQuickWindow *shownWindow()
{
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
        if (auto *quick = qobject_cast<QQuickWindow *>(window); quick && quick->isExposed())
            return quick;
    }
    return nullptr;
}

/// The first shown accessible object of this role below `root`, whatever its name.
QAccessibleInterface *findRole(QAccessibleInterface *root, QAccessible::Role role)
{
    // An invisible object ends the search of its whole subtree. A closed sheet that stays in the
    // tree but is hidden is therefore not found, which waitForNoDialog relies on.
    if (!root || root->state().invisible)
        return nullptr;
    if (root->role() == role)
        return root;
    for (int i = 0; i < root->childCount(); ++i)
        if (QAccessibleInterface *found = findRole(root->child(i), role))
            return found;
    return nullptr;
}

} // namespace

class AccessibilityWalkTest : public QObject {
    Q_OBJECT

private slots:
    // Seeds everything before the application object exists. The environment variables come first,
    // because the settings file and the database written below have to lie where the application
    // will look for them.
    void initTestCase()
    {
        // The application's folders and settings in this test's own home.
        const auto set = [this](const char *name, const char *folder) {
            qputenv(name, QFile::encodeName(QString::fromStdString((home_.path() / folder).string())));
        };
        set("HOME", "home");
        set("XDG_DATA_HOME", "data");
        set("XDG_CONFIG_HOME", "config");
        set("XDG_RUNTIME_DIR", "run");
        QVERIFY(QDir().mkpath(QString::fromStdString((home_.path() / "run").string())));
        // The XDG rules ask for a runtime folder that only its owner can enter, and Qt checks this
        // too.
        QFile::setPermissions(QString::fromStdString((home_.path() / "run").string()),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // A relative path, so it is made in the working directory. It must exist before the table
        // is written at the end, since QFile creates no folders.
        QVERIFY(QDir().mkpath(QStringLiteral("screenshots")));
        {
            // The inner scope matters: the destructor of QSettings writes the file out, so the
            // values are on disk before the application reads them.
            QSettings settings(QString::fromStdString((home_.path() / "config/Vesk/Vesk.conf").string()),
                               QSettings::IniFormat);
            settings.setValue(QLatin1String(AppSettings::onboardingDoneKey), true);
            // No model hub to reach.
            settings.setValue(QLatin1String(AppSettings::whisperModelRepositoryURLKey), "http://127.0.0.1:9");
        }
        // One item of each kind, so that every row, sheet and confirmation can be opened.
        DatabaseManager database(home_.path() / "data" / "Vesk" / "vesk.sqlite");
        MediaRepository repository(database.dbQueue());
        // The titles given here are the accessible names that recordingSheets and importSheets
        // press later, so change both together.
        testing::addRecordingRecord(repository, "Weekly sync", 1'741'000'000, 61'000);
        testing::addImportRecord(repository, "review.m4a", 1'741'000'100, 60'000, "R&D review");
        testing::addDictation(repository, "org.kde.kate", "Kate", "Refactor the loader", "en", 1'741'000'000);
        // This dictation is 7,200 later than the first. Row buttons are named by their time, and
        // no two controls of a screen may share a name.
        testing::addDictation(repository, "org.kde.kate", "Kate", "Search the release notes", "en", 1'741'007'200);
        repository.addManualKeyword("AT&T", "org.kde.kate");
        // Accessibility is switched on over the bus through the event loop, so it is awaited here
        // before a window is built.
        QTRY_VERIFY(QAccessible::isActive());
    }

    // Goes through every section at each size, with the extra sheets of three of them. Faults are
    // gathered in faults_ and judged only at the end, so that one run reports all screens.
    void everyScreenNamesEveryControl()
    {
        VeskApp::setUpApplication();
        VeskApp app(AppCore::Platform::system());
        QQuickWindow *window = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((window = shownWindow()) != nullptr, 20000);
        // Every later lookup starts from this interface. Qt's accessibility cache owns it, so it
        // is not deleted here.
        root_ = QAccessible::queryAccessibleInterface(window);

        // Each screen is visited once per size, so the helpers must leave their page as they found
        // it: sheets closed, rows collapsed, deletions cancelled. Otherwise the second pass would
        // not find its controls.
        for (const QSize size : {QSize(window->minimumWidth(), window->minimumHeight()), QSize(1440, 960)}) {
            window->resize(size);
            size_ = QStringLiteral("%1×%2").arg(size.width()).arg(size.height());
            for (const char *section : {"Profile", "Dictation", "Recording", "Imports", "Models", "AI Integrations",
                                        "Settings"}) {
                QVERIFY(press(section, QAccessible::ListItem));
                QTest::qWait(300);
                walk(QString::fromUtf8(section));
                if (qstrcmp(section, "Recording") == 0)
                    recordingSheets();
                else if (qstrcmp(section, "Imports") == 0)
                    importSheets();
                else if (qstrcmp(section, "Dictation") == 0)
                    dictationScreens();
            }
        }

        // Written before the faults are checked, so that a failing run leaves its table behind
        // too.
        QFile file(QStringLiteral("screenshots/accessibility-walk.txt"));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(table_.join(QLatin1Char('\n')).toUtf8() + '\n');
        for (const QString &fault : std::as_const(faults_))
            qWarning().noquote() << fault;
        QVERIFY2(faults_.isEmpty(), qPrintable(QStringLiteral("%1 faults, above").arg(faults_.size())));
    }

private:
    void recordingSheets()
    {
        QVERIFY(press("Weekly sync", QAccessible::ListItem));
        QVERIFY(waitForDialog());
        walk(QStringLiteral("Recording: detail sheet"));
        QVERIFY(press("Transcribe\u2026", QAccessible::Button));
        // The detail sheet is still open underneath and is itself a dialog. waitForDialog would
        // succeed at once here and waitForNoDialog would time out below, so this dialog is awaited
        // by its name both times.
        QTRY_VERIFY(findAccessible(root_, QStringLiteral("Transcribe recording"), QAccessible::Dialog));
        walk(QStringLiteral("Recording: transcribe dialog"));
        QVERIFY(press("Cancel", QAccessible::Button));
        QTRY_VERIFY(!findAccessible(root_, QStringLiteral("Transcribe recording"), QAccessible::Dialog));
        QVERIFY(press("Close", QAccessible::Button));
        QVERIFY(waitForNoDialog());

        QVERIFY(press("Delete recording Weekly sync", QAccessible::Button));
        QVERIFY(waitForDialog());
        walk(QStringLiteral("Recording: delete confirmation"));
        // Cancelled, not confirmed: the player step below and the pass at the next size still need
        // the recording.
        QVERIFY(press("Cancel", QAccessible::Button));
        QVERIFY(waitForNoDialog());

        QVERIFY(press("Play recording Weekly sync", QAccessible::Button));
        QVERIFY(waitForDialog());
        walk(QStringLiteral("Recording: player"));
        QVERIFY(press("Done", QAccessible::Button));
        QVERIFY(waitForNoDialog());
    }

    void importSheets()
    {
        QVERIFY(press("R&D review", QAccessible::ListItem));
        QVERIFY(waitForDialog());
        walk(QStringLiteral("Imports: detail sheet"));
        QVERIFY(press("Close", QAccessible::Button));
        QVERIFY(waitForNoDialog());

        QVERIFY(press("Delete import R&D review", QAccessible::Button));
        QVERIFY(waitForDialog());
        walk(QStringLiteral("Imports: delete confirmation"));
        QVERIFY(press("Cancel", QAccessible::Button));
        QVERIFY(waitForNoDialog());
    }

    void dictationScreens()
    {
        QAccessibleInterface *expand = nullptr;
        QTRY_VERIFY((expand = findNamed(root_, QStringLiteral("Expand dictation from "), QAccessible::Button)));
        // The test does not know how a time is written, so it takes the text from the button
        // itself. A button named "Expand dictation from 14:05" gives "14:05", which then picks the
        // collapse and delete buttons of the same row.
        const QString time = expand->text(QAccessible::Name).mid(int(qstrlen("Expand dictation from ")));
        QVERIFY(testing::press(expand));
        QTRY_VERIFY(findAccessible(root_, QStringLiteral("Collapse dictation from ") + time, QAccessible::Button));
        walk(QStringLiteral("Dictation: a row expanded"));
        // Collapsed again so that at the next size this row offers its expand button as before.
        QVERIFY(testing::press(findAccessible(root_, QStringLiteral("Collapse dictation from ") + time,
                                              QAccessible::Button)));

        QVERIFY(testing::press(findAccessible(root_, QStringLiteral("Delete dictation from ") + time,
                                              QAccessible::Button)));
        QVERIFY(waitForDialog());
        walk(QStringLiteral("Dictation: delete confirmation"));
        QVERIFY(press("Cancel", QAccessible::Button));
        QVERIFY(waitForNoDialog());
    }

    /// The first shown control of this role whose name starts with `prefix`.
    static QAccessibleInterface *findNamed(QAccessibleInterface *root, const QString &prefix, QAccessible::Role role)
    {
        if (!root || root->state().invisible)
            return nullptr;
        if (root->role() == role && root->text(QAccessible::Name).startsWith(prefix))
            return root;
        // Depth first in child order, so with several dictations on screen the topmost match in
        // the tree is taken.
        for (int i = 0; i < root->childCount(); ++i)
            if (QAccessibleInterface *found = findNamed(root->child(i), prefix, role))
                return found;
        return nullptr;
    }

    bool press(const char *name, QAccessible::Role role)
    {
        QAccessibleInterface *control = nullptr;
        // The assignment inside the condition is intended: the lookup that ends the wait is the
        // control pressed below. The warning gives the name because a failed check in the section
        // loop would show only the variable.
        if (!QTest::qWaitFor([&] { return (control = findAccessible(root_, QString::fromUtf8(name), role)); }, 5000))
            qWarning() << "not on screen:" << name;
        return testing::press(control);
    }

    // Any shown dialog counts, so this tells something only when none was open before the press.
    // Gives false after five seconds.
    bool waitForDialog()
    {
        return QTest::qWaitFor([this] { return findRole(root_, QAccessible::Dialog) != nullptr; }, 5000);
    }
    // True at once if no dialog is open, so call it after the press that closes one. With stacked
    // dialogs it waits for the last to go.
    bool waitForNoDialog()
    {
        return QTest::qWaitFor([this] { return findRole(root_, QAccessible::Dialog) == nullptr; }, 5000);
    }

    /// Walks the screen on show over AT-SPI; its controls go into the table, its faults into
    /// the list. The walk runs while this program serves the bus.
    void walk(const QString &screen)
    {
        QTest::qWait(200);
        QProcess walker;
        walker.start(QString::fromStdString(testing::environmentPath("VESK_ATSPI_WALK")),
                     {QString::number(QCoreApplication::applicationPid())});
        QVERIFY(walker.waitForStarted());
        // Waits by running the event loop. The script's AT-SPI requests are answered by this very
        // process, so a blocking waitForFinished would leave both sides waiting for each other.
        QVERIFY(QTest::qWaitFor([&] { return walker.state() == QProcess::NotRunning; }, 120000));
        const QStringList lines = QString::fromUtf8(walker.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        const QString title = screen + QStringLiteral(" (") + size_ + QLatin1Char(')');
        QStringList controls;
        // A line is either a fault or a role, a tab and a name. "button", tab, "Cancel" becomes
        // "Cancel (button)". The name is everything after the first tab, so further tabs stay in
        // it.
        for (const QString &line : lines) {
            if (line.startsWith(QLatin1String("FAULT")))
                faults_ << title + QStringLiteral(": ") + line;
            else
                controls << line.section(QLatin1Char('\t'), 1) + QStringLiteral(" (") +
                                line.section(QLatin1Char('\t'), 0, 0) + QLatin1Char(')');
        }
        // A script that fails without reporting a fault has broken down itself. Its error output
        // is recorded as a fault, so that a broken walk cannot pass for a screen without faults.
        if (walker.exitCode() != 0 && !lines.join(QString()).contains(QLatin1String("FAULT")))
            faults_ << title + QStringLiteral(": the walk failed: ") + QString::fromUtf8(walker.readAllStandardError());
        table_ << QStringLiteral("| %1 | %2 | %3 |").arg(title).arg(controls.size()).arg(controls.join(QStringLiteral("; ")));
    }

    // A member and not a local of initTestCase, because the application goes on using the folder
    // in the test that follows.
    testing::TemporaryFolder home_;
    // Not owned. Null until the window is shown, so the helpers that search from it can only run
    // after that.
    QAccessibleInterface *root_ = nullptr;
    QString size_;
    // Starts with the two heading lines of a Markdown table; walk appends one row per screen and
    // size.
    QStringList table_{QStringLiteral("| screen | controls | names (roles) |"), QStringLiteral("|---|---|---|")};
    QStringList faults_;
};

QTEST_MAIN(AccessibilityWalkTest)
#include "AccessibilityWalk_test.moc"
