// The Dictation page in the real main window under Xvfb, over the real dictation controller
// signed in against the fake cloud service (hotkey and microphone faked): each state is
// checked through the accessibility tree as a screen reader sees it and saved as
// screenshots/dictation-<state>.png in the test's build folder.
#include <QAccessible>
#include <QDir>
#include <QJsonObject>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include "Platform/FakeTimers.h"
#include "Transcription/StreamSession.h"
#include "UI/Controls/FakeDesktopServices.h"
#include "UI/Dictation/DictationViewModel.h"
#include "testing/AccessibleTree.h"
#include "testing/DictationTestRig.h"
#include "testing/MarkupBait.h"
#include "testing/Screenshot.h"
#include "testing/ShellWindow.h"
#include "testing/TaskWait.h"

using namespace vesk;
using testing::countAccessible;
using testing::findAccessible;
using testing::press;

namespace {

/// The application's window over the real services of dictation; the window's gate sees
/// every permission granted, while dictation has its own to take away.
struct App {
    // Members are built in this order and destroyed in reverse. The rig needs the timers' factory
    // when it is built, and the shell at the end goes first, while the controller, store and files
    // its page refers to still exist.
    FakeTimers streamTimers;
    testing::DictationTestRig dictation{streamTimers.factory()};
    FakeDesktopServices files;
    // The window opens past onboarding, on the main window.
    bool onboarded = (dictation.account.settings.setOnboardingDone(), true);
    // The factory returns null for other sections, so only Dictation gets a view model here. It
    // runs on the rig's own controller and stores, which lets a test change them from behind and
    // watch the page follow.
    testing::ShellWindow shell{
        dictation.account.settings, [this](AppSection section) -> std::unique_ptr<QObject> {
            if (section != AppSection::dictation)
                return nullptr;
            return std::make_unique<DictationViewModel>(DictationViewModel::Services{
                *dictation.controller,
                dictation.account.settings,
                {dictation.store, dictation.whisper, dictation.cloud, files}});
        }};

    // Null until the Dictation section has been opened, so the tests wait for it before they
    // dereference it.
    DictationViewModel *page() const { return qobject_cast<DictationViewModel *>(shell.page()); }
};

/// The scroll views' flickables below `item`, by the visual tree (a loaded page has no QObject
/// parent to be found by).
void flickablesBelow(QQuickItem *item, QList<QQuickItem *> &found)
{
    // inherits() goes by class name and also accepts subclasses, so list views are collected too;
    // scrollPage() leaves them out.
    if (item->inherits("QQuickFlickable"))
        found.append(item);
    for (QQuickItem *child : item->childItems())
        flickablesBelow(child, found);
}

/// Scrolls the page to `y`, or as far as it goes.
void scrollPage(QQuickWindow *window, qreal y)
{
    QList<QQuickItem *> flickables;
    flickablesBelow(window->contentItem(), flickables);
    for (QQuickItem *flickable : flickables) {
        // The furthest contentY that still fills the view: 900 of content in a height of 600 gives
        // 300, so a request for 330 stops at 300. Content that fits gives 0 or less and is not
        // scrolled.
        const qreal most = flickable->property("contentHeight").toReal() - flickable->height();
        if (most > 0 && !flickable->inherits("QQuickListView"))
            flickable->setProperty("contentY", std::min(y, most));
    }
}

} // namespace

// Drives the page through the fakes behind it and reads the result from the accessibility tree.
// Each test builds its own App, so no state passes from one to the other.
class DictationScreensTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Fixes the default locale, so text formatted with it does not depend on the machine.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        QVERIFY(QDir().mkpath(QStringLiteral("screenshots")));
        // Accessibility may become active only once events have run, and the lookups in the tests
        // depend on it.
        QTRY_VERIFY(QAccessible::isActive());
    }

    // The steps share one App and build on each other. Dictations made early count towards the
    // later total of 73, and a fault set for one step is undone before a later step that needs it
    // gone.
    void everyStateOfThePage()
    {
        App app;
        QQuickWindow *window = app.shell.load();
        QVERIFY(window);
        QAccessibleInterface *root = testing::ShellWindow::openSection(window, "Dictation");
        QVERIFY(root);
        QTRY_VERIFY(app.page());
        DictationViewModel &page = *app.page();
        // Waits for the page's items to exist; the lookups after it can then check at once.
        QTRY_VERIFY(findAccessible(root, "Hotkey", QAccessible::ComboBox));
        QVERIFY(findAccessible(root, "Language", QAccessible::ComboBox));
        QVERIFY(findAccessible(root, "Search transcripts\u2026", QAccessible::EditableText));
        QVERIFY(findAccessible(root, "No dictations yet \u2014 hold Right Alt anywhere to start.",
                               QAccessible::StaticText));
        QVERIFY(findAccessible(root, "Hold Alt to test", QAccessible::StaticText));
        shoot(window, "idle-empty-history");

        // Listening, then the text of a finished dictation.
        app.dictation.monitor->press();
        app.dictation.speak();
        QTRY_VERIFY(findAccessible(root, "Listening\u2026", QAccessible::StaticText));
        shoot(window, "listening");
        app.dictation.monitor->release();
        // The controller finishes after the key is released, so this allows 10 seconds rather than
        // the default five. The history row is awaited separately, as it need not appear at the
        // same moment.
        QTRY_COMPARE_WITH_TIMEOUT(app.dictation.controller->state().kind, DictationStateKind::idle, 10000);
        QTRY_COMPARE(page.history()->rows()->rowCount(), 1);
        QVERIFY(page.showsLastText());
        shoot(window, "idle-last-text");

        // Transcribing, until the stream gives up: the error is shown in place.
        app.dictation.account.service.setStreamNeverCloses(true);
        app.dictation.monitor->press();
        app.dictation.speak();
        // Lets events run between speech and release, so that work queued by the press can
        // proceed.
        QTest::qWait(100);
        app.dictation.monitor->release();
        QTRY_VERIFY(findAccessible(root, "Transcribing\u2026", QAccessible::StaticText));
        shoot(window, "transcribing");
        // The stream's clock moves only here. The page therefore stays on "Transcribing…" however
        // long the screenshot takes, and the timeout then comes without a real wait.
        app.streamTimers.advance(StreamSession::finishTimeout);
        QTRY_COMPARE(app.dictation.controller->state().kind, DictationStateKind::error);
        QTRY_VERIFY(findAccessible(root, QString::fromLatin1(StreamSession::finishTimeoutMessage),
                                   QAccessible::StaticText));
        shoot(window, "error");
        app.dictation.account.service.setStreamNeverCloses(false);

        // The monthly limit.
        const QJsonObject spent{{"limitSeconds", 1800}, {"usedSeconds", 1800}, {"remainingSeconds", 0}};
        // All 1800 seconds are used. The limit is not lifted again: later steps hold no key and
        // add their history entries directly through the rig.
        app.dictation.account.service.setAccountStatus(QStringLiteral("ada@example.com"),
                                             {{"limits", QJsonObject{{"dictation", spent}}}});
        // Fetches the changed status into the app and waits for it, so that the press below meets
        // the spent limit.
        testing::waitForTask(app.dictation.account.auth->refreshAccount(app.dictation.account.settings.proxyBaseURL()));
        app.dictation.monitor->press();
        QTRY_VERIFY(findAccessible(root, "Monthly dictation limit reached", QAccessible::StaticText));
        shoot(window, "limit-reached");
        app.dictation.monitor->release();

        // Without keyboard control.
        app.dictation.permissionBackend->availability.keyboardControl = false;
        // The backend's flag is changed first and then read by refresh(). Removing the monitor and
        // starting again makes the controller meet the missing permission afresh.
        app.dictation.permissions->refresh();
        app.dictation.monitor->uninstall();
        app.dictation.controller->startMonitoring();
        QTRY_VERIFY(findAccessible(root, "Hotkey requires Accessibility permission.", QAccessible::StaticText));
        shoot(window, "disabled");
        // Restored so that the error in the next step comes from the monitor's failed install and
        // not from the permission.
        app.dictation.permissionBackend->availability.keyboardControl = true;
        app.dictation.permissions->refresh();
        app.dictation.controller->startMonitoring();

        // fn, which X11 never reports.
        app.dictation.monitor->installSucceeds = false;
        // Set before the hotkey is selected, because the selection is what leads to the new
        // install attempt.
        app.dictation.monitor->installError = HotkeyMonitor::fnUnavailableError;
        page.selectHotkey(int(DictationHotkey::fn));
        QTRY_VERIFY(findAccessible(root, HotkeyMonitor::fnUnavailableError, QAccessible::StaticText));
        shoot(window, "fn-unavailable");
        app.dictation.monitor->installSucceeds = true;
        // The install has to succeed again before this selection; the prompt naming the new key
        // shows that the page has left the error.
        page.selectHotkey(int(DictationHotkey::rightShift));
        QTRY_VERIFY(findAccessible(root, "Hold Shift to test", QAccessible::StaticText));

        // A long history: 73 dictations, the newest 50 listed.
        const char *texts[] = {
            "Let's move the weekly meeting to Thursday afternoon.",
            ("Please send the quarterly report to the finance team before the end of the day, and copy "
             "the platform leads so that they can review the numbers for their own teams as well."),
            "",
            "Buy milk, bread and coffee.",
            "The build is green again after the fix to the flaky test in the importer.",
            "Meeting notes: the design review is postponed until the new mock-ups are ready.",
        };
        // Runs parallel to `texts`, as both are indexed by i % 6: the empty text goes with "auto"
        // and the milk one with "de".
        const char *languages[] = {"en", "en", "auto", "de", "en", "fr"};
        // The earlier steps left two entries, so 71 more make 73. The second argument stays within
        // 1 to 90 and the third within 0.3 to 3.9; i = 13 gives 1 + 91 % 90 = 2 and 0.3 + 4 × 0.45
        // = 2.1.
        for (int i = 0; i < 71; ++i)
            app.dictation.addDictation(texts[i % 6], 1 + (i * 7) % 90, 0.3 + (i % 9) * 0.45, languages[i % 6]);
        QTRY_COMPARE(app.dictation.store.entries().size(), 73);
        QTRY_VERIFY(findAccessible(root, "50 of 73", QAccessible::StaticText));
        scrollPage(window, 260);
        shoot(window, "history-73");

        // Of the 71 added texts 23 contain the word, 12 as "meeting" and 11 as "Meeting". Sixteen
        // rows are expected because the search ignores case but covers only the newest 50.
        page.history()->setQuery(QStringLiteral("meeting"));
        QTRY_COMPARE(page.history()->rows()->rowCount(), 16);
        scrollPage(window, 260);
        shoot(window, "history-search");
        page.history()->setQuery(QStringLiteral("no such words"));
        QTRY_VERIFY(findAccessible(root, "No matches.", QAccessible::StaticText));
        shoot(window, "history-no-matches");
        page.history()->setQuery(QString());
        // Clearing the query brings back the capped list of 50, not all 73.
        QTRY_COMPARE(page.history()->rows()->rowCount(), 50);

        // The first row expanded, with its player and details. Each row's buttons name the
        // dictation by its time.
        scrollPage(window, 0);
        DictationHistoryViewModel &history = *page.history();
        // Reads the date through the model's role, so the names built from it carry the same text
        // as the row.
        const auto rowDate = [&history](int row) {
            return history.rows()->data(history.rows()->index(row), DictationRowsModel::DateTextRole).toString();
        };
        // Pins the full wording once. The lookups below build their names with the same functions,
        // so they would not notice a change of wording.
        QCOMPARE(history.toggleName(false, QStringLiteral("03/03/25 10:42")), "Expand dictation from 03/03/25 10:42");
        // The text stops at the minute, so dictations made close together have equal button names.
        // Counting the rows that share the first one's text, itself included, gives the number of
        // buttons to expect.
        int sameTime = 0;
        for (int row = 0; row < 50; ++row)
            sameTime += rowDate(row) == rowDate(0);
        QTRY_COMPARE(countAccessible(root, history.toggleName(false, rowDate(0)), QAccessible::Button), sameTime);
        QCOMPARE(countAccessible(root, history.deleteName(rowDate(0)), QAccessible::Button), sameTime);
        QVERIFY(press(findAccessible(root, history.toggleName(false, rowDate(0)), QAccessible::Button)));
        QTRY_VERIFY(page.history()->player());
        QTRY_VERIFY(findAccessible(root, history.toggleName(true, rowDate(0)), QAccessible::Button));
        // The duration stays at 0 until the recording has been loaded, which happens after the
        // player appears.
        QTRY_VERIFY_WITH_TIMEOUT(page.history()->player()->duration() > 0, 10000);
        for (const QString &name : {history.retranscribeName(false, rowDate(0)), history.revealName(rowDate(0)),
                                    QStringLiteral("Play")})
            QVERIFY2(findAccessible(root, name, QAccessible::Button), qPrintable(name));
        // Another row, with a longer recording: the first one collapses.
        const DictationEntry longer = app.dictation.store.entries().at(2);
        page.history()->toggle(QString::fromStdString(longer.id().lowercase()));
        // Exactly one is expected. If both rows show the same minute, a first row left open would
        // make it two.
        QTRY_COMPARE(countAccessible(root, history.toggleName(true, rowDate(2)), QAccessible::Button), 1);
        // The duration is in milliseconds. More than 30 seconds tells the new row's player from
        // that of the shorter first recording.
        QTRY_VERIFY_WITH_TIMEOUT(page.history()->player()->duration() > 30000, 10000);
        scrollPage(window, 330);
        shoot(window, "history-expanded");
        QVERIFY(press(findAccessible(root, history.revealName(rowDate(2)), QAccessible::Button)));
        // The fake desktop service records the file, so the test can count the request.
        QCOMPARE(app.files.revealedFiles.size(), 1u);

        // Delete asks first.
        QVERIFY(press(findAccessible(root, history.deleteName(rowDate(0)), QAccessible::Button)));
        QTRY_VERIFY(page.history()->confirmingDelete());
        QTRY_VERIFY(findAccessible(root, "Cancel", QAccessible::Button));
        shoot(window, "history-confirm-delete");
        QVERIFY(press(findAccessible(root, "Cancel", QAccessible::Button)));
        QTRY_VERIFY(!page.history()->confirmingDelete());
        // The store still holds all 73, so neither asking nor cancelling removed anything.
        QCOMPARE(app.dictation.store.entries().size(), 73);

        window->resize(1440, 960);
        // Gives the layout time to settle, because scrollPage() reads the content height once,
        // when it is called.
        QTest::qWait(200);
        scrollPage(window, 0);
        shoot(window, "large-size");
        window->resize(window->minimumWidth(), window->minimumHeight());
        QTest::qWait(200);
        scrollPage(window, 0);
        shoot(window, "minimum-size");

        // Printed before the check, since a failed QVERIFY reports only its expression and not the
        // warnings themselves.
        for (const QQmlError &warning : app.shell.warnings)
            qWarning() << warning.toString();
        QVERIFY(app.shell.warnings.isEmpty());
    }

    // A dictation whose words and language look like markup is shown as it stands, its row
    // expanded too; nothing is fetched.
    void outsideTextIsShownAsText()
    {
        // Declared before the App, so it outlives the window that might send it requests.
        testing::MarkupBait bait;
        App app;
        const QString words = bait.around(QStringLiteral("Ship it"));
        // The language is markup as well. No catalogue entry matches it, so
        // DictationRowsModel::languageLabel() passes it on unchanged and it reaches the page.
        const DictationEntry entry = app.dictation.addDictation(words.toStdString(), 1, 0.75, "<b>x</b>");
        QQuickWindow *window = app.shell.load();
        QVERIFY(window);
        QAccessibleInterface *root = testing::ShellWindow::openSection(window, "Dictation");
        QVERIFY(root);
        QTRY_VERIFY(app.page());
        DictationViewModel &page = *app.page();
        // Waits first, because a request caused by drawing the text would arrive only after events
        // have run. QCOMPARE returns from the lambda alone, so a failure is recorded while the
        // test carries on.
        const auto shownAsText = [&] {
            QTest::qWait(100);
            QCOMPARE(testing::textsDrawnAsMarkup(window), QStringList());
            QCOMPARE(bait.requests(), 0);
        };
        QTRY_VERIFY(testing::showsAsText(window, words));
        shownAsText();
        // The id is given in lower case, the form the model hands out as dictationId.
        page.history()->toggle(QString::fromStdString(entry.id().lowercase()));
        QTRY_VERIFY(page.history()->player());
        // Checked again because the expanded row shows more than the collapsed one.
        shownAsText();
        QVERIFY(app.shell.warnings.isEmpty());
    }

private:
    void shoot(QQuickWindow *window, const char *state)
    {
        // The state becomes part of the file name, so each call needs its own or it would replace
        // an earlier picture.
        testing::shootScreen(window, QStringLiteral("dictation-%1").arg(QLatin1String(state)),
                             std::chrono::milliseconds(300));
    }
};

// The Q_OBJECT class is defined in this source file, so its moc output has to be included after
// it.
QTEST_MAIN(DictationScreensTest)
#include "DictationScreens_test.moc"
