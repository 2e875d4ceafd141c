/*
 * Drives the Dictation page against a real controller whose hotkey monitor, permissions and
 * account service are steered by the test rig. Each test builds its own rig, changes something at
 * the edge (a key press, a setting, a permission, the account) and then reads the page's
 * properties, so the whole path from controller signal to displayed text is covered. The long test
 * runs its phases in sequence on one rig, and later phases rely on the text dictated in the first.
 */
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

#include "UI/Controls/FakeDesktopServices.h"
#include "UI/Dictation/DictationViewModel.h"
#include "testing/DictationTestRig.h"
#include "testing/TaskWait.h"

using namespace vesk;
using Tint = DictationViewModel::Tint;

namespace {

/// The page over the real dictation controller and services.
struct Rig : testing::DictationTestRig {
    // Declared before the page, which is handed a reference to it: members are destroyed in
    // reverse order, so the page goes first, and the services of the base class outlive both.
    FakeDesktopServices files;
    std::unique_ptr<DictationViewModel> page = std::make_unique<DictationViewModel>(DictationViewModel::Services{
        *controller, account.settings, {store, whisper, cloud, files, std::chrono::milliseconds(10)}});

    // Reads the controller directly, so a test can tell a wrong controller state from a wrong text
    // on the page.
    DictationStateKind kind() const { return controller->state().kind; }
};

} // namespace

class DictationViewModelTest : public QObject {
    Q_OBJECT

private slots:
    // The picker lists every key with its symbol and name; the hint names the chosen key and
    // the status line shows its symbol, which left and right keys share.
    void hotkeyPickerHintAndStatus_data()
    {
        // The enum travels as an int, which also serves as the picker index passed to
        // selectHotkey.
        QTest::addColumn<int>("hotkey");
        QTest::addColumn<QString>("hint");
        QTest::addColumn<QString>("status");
        QTest::newRow("right alt") << int(DictationHotkey::rightOption) << "Hold Right Alt anywhere to dictate."
                                   << "Hold Alt to test";
        QTest::newRow("left alt") << int(DictationHotkey::leftOption) << "Hold Left Alt anywhere to dictate."
                                  << "Hold Alt to test";
        QTest::newRow("left control") << int(DictationHotkey::leftControl)
                                      << "Hold Left Control anywhere to dictate." << "Hold Ctrl to test";
        QTest::newRow("right control") << int(DictationHotkey::rightControl)
                                       << "Hold Right Control anywhere to dictate." << "Hold Ctrl to test";
        QTest::newRow("right super") << int(DictationHotkey::rightCommand)
                                     << "Hold Right Super anywhere to dictate." << "Hold Super to test";
        QTest::newRow("right shift") << int(DictationHotkey::rightShift) << "Hold Right Shift anywhere to dictate."
                                     << "Hold Shift to test";
    }
    void hotkeyPickerHintAndStatus()
    {
        QFETCH(int, hotkey);
        QFETCH(QString, hint);
        QFETCH(QString, status);
        Rig rig;
        // The expected order is that of the hotkey table, and the position of each entry must
        // equal its enum value for the index checks below to hold.
        QCOMPARE(rig.page->hotkeyEntries(),
                 (QStringList{"Alt  Right Alt", "Alt  Left Alt", "Ctrl  Left Control", "Ctrl  Right Control",
                              "fn  Fn (unavailable on X11)", "Super  Right Super", "Shift  Right Shift"}));
        // Right Alt, at index 0, is the default in fresh settings.
        QCOMPARE(rig.page->hotkeyIndex(), 0);
        QSignalSpy changed(rig.page.get(), &DictationViewModel::hotkeyChanged);
        rig.page->selectHotkey(hotkey);
        QCOMPARE(rig.account.settings.dictationHotkey(), DictationHotkey(hotkey));
        // Choosing the key that is already set is no change and emits nothing, so the "right alt"
        // row expects 0 signals and the others 1.
        QCOMPARE(changed.size(), hotkey == 0 ? 0 : 1);
        QCOMPARE(rig.page->hotkeyIndex(), hotkey);
        QCOMPARE(rig.page->hotkeyHint(), hint);
        QCOMPARE(rig.kind(), DictationStateKind::idle);
        QCOMPARE(rig.page->statusText(), status);
        QCOMPARE(rig.page->statusTint(), Tint::Secondary);

        // Both sides of the valid range 0 to 6: neither call may alter the choice made above.
        rig.page->selectHotkey(-1);
        rig.page->selectHotkey(7);
        QCOMPARE(rig.page->hotkeyIndex(), hotkey);
    }

    // The language picker works on the language dictation and re-transcription use.
    void languagePickerSetsTheDictationLanguage()
    {
        Rig rig;
        LanguagePickerViewModel &picker = *rig.page->languagePicker();
        // Narrows the picker to a short list, so that German is found among the offered entries
        // and not at a fixed place in the full catalogue.
        rig.whisper.setPreferredLanguageCodes({QStringLiteral("de"), QStringLiteral("fr")});
        const QVariantList entries = picker.entries();
        int german = -1;
        for (int i = 0; i < entries.size(); ++i)
            if (entries[i].toMap().value("code") == "de")
                german = i;
        // Rules out both -1, not found, and 0, the place of automatic detection.
        QVERIFY(german > 0);
        picker.select(german);
        QCOMPARE(rig.whisper.selectedLanguage(), QStringLiteral("de"));
        QCOMPARE(picker.currentIndex(), german);
    }

    // fn is offered but cannot be watched on X11: the hint says so, and the status line shows
    // the controller's error instead of inviting a test that cannot work.
    void fnShowsWhyItCannotWork()
    {
        Rig rig;
        // The fake monitor must be set to fail before the key is chosen, because the controller
        // reinstalls the monitor as soon as the setting changes.
        rig.monitor->installSucceeds = false;
        rig.monitor->installError = HotkeyMonitor::fnUnavailableError;
        rig.page->selectHotkey(int(DictationHotkey::fn));
        QCOMPARE(rig.kind(), DictationStateKind::error);
        // The hint comes from the hotkey alone, while the status line below comes from the
        // controller's error; the two texts are produced independently.
        QCOMPARE(rig.page->hotkeyHint(), QStringLiteral("Fn cannot be detected on X11 \u2014 choose another key."));
        QCOMPARE(rig.page->statusText(), HotkeyMonitor::fnUnavailableError);
        QCOMPARE(rig.page->statusTint(), Tint::Orange);

        // With installation working again, choosing another key is enough to clear the error; no
        // explicit restart is needed.
        rig.monitor->installSucceeds = true;
        rig.page->selectHotkey(int(DictationHotkey::rightShift));
        QCOMPARE(rig.kind(), DictationStateKind::idle);
        QCOMPARE(rig.page->statusText(), QStringLiteral("Hold Shift to test"));
    }

    // A whole dictation on the page: the zone follows the controller, and the text appears
    // when it is stored; any state but idle hides it again.
    void testZoneFollowsADictation()
    {
        Rig rig;
        QStringList statuses;
        // Records the text as it reads at the moment of each signal, which shows that the state is
        // already updated when the page announces it.
        QObject::connect(rig.page.get(), &DictationViewModel::statusChanged,
                         [&] { statuses.append(rig.page->statusText()); });
        QCOMPARE(rig.page->statusText(), QStringLiteral("Hold Alt to test"));
        QCOMPARE(rig.page->micTint(), Tint::Faded);
        QVERIFY(!rig.page->showsLastText());
        QCOMPARE(rig.page->lastText(), QString());

        // The press is handled synchronously, so the new state can be checked without waiting.
        rig.monitor->press();
        QCOMPARE(rig.page->statusText(), QStringLiteral("Listening\u2026"));
        QCOMPARE(rig.page->statusTint(), Tint::Accent);
        QCOMPARE(rig.page->micTint(), Tint::Accent);
        QVERIFY(rig.page->isRecording());
        // Supplies the recording with sound before the key is released, which ends it and starts
        // the transcription.
        rig.speak();
        rig.monitor->release();
        QCOMPARE(rig.page->statusText(), QStringLiteral("Transcribing\u2026"));
        QCOMPARE(rig.page->statusTint(), Tint::Secondary);
        QCOMPARE(rig.page->micTint(), Tint::Secondary);
        QVERIFY(!rig.page->isRecording());
        QVERIFY(!rig.page->showsLastText());

        // The transcription finishes asynchronously, so idle is awaited for up to ten seconds. The
        // text is compared right after that without a wait: it has to be in place by the time the
        // state is idle.
        QTRY_COMPARE_WITH_TIMEOUT(rig.kind(), DictationStateKind::idle, 10000);
        QCOMPARE(rig.page->lastText(), QStringLiteral("Hello from the fake stream."));
        QVERIFY(rig.page->showsLastText());
        QCOMPARE(rig.page->statusText(), QStringLiteral("Hold Alt to test"));
        // Only the first entry is pinned and the later one merely searched for, because one step
        // may emit statusChanged more than once, for instance for a state and for a new text.
        QCOMPARE(statuses.first(), QStringLiteral("Listening\u2026"));
        QVERIFY(statuses.contains(QStringLiteral("Transcribing\u2026")));
        // The history shows it too.
        QTRY_COMPARE(rig.page->history()->rows()->rowCount(), 1);

        // The limit: orange, the text hidden.
        QJsonObject dictation{{"limitSeconds", 60}, {"usedSeconds", 60}, {"remainingSeconds", 0}};
        // All 60 of the 60 seconds are used and 0 remain. The fake service only answers with this
        // when asked, so the account is refreshed before the next press.
        rig.account.service.setAccountStatus(QStringLiteral("ada@example.com"),
                                             {{"limits", QJsonObject{{"dictation", dictation}}}});
        testing::waitForTask(rig.account.auth->refreshAccount(rig.account.settings.proxyBaseURL()));
        // The press leads straight to the limit state instead of recording. The earlier text still
        // exists, but only idle shows it.
        rig.monitor->press();
        QCOMPARE(rig.kind(), DictationStateKind::limitReached);
        QCOMPARE(rig.page->statusText(), QStringLiteral("Monthly dictation limit reached"));
        QCOMPARE(rig.page->statusTint(), Tint::Orange);
        QVERIFY(!rig.page->showsLastText());
        rig.monitor->release();

        // No keyboard control: the accessibility hint.
        rig.permissionBackend->availability.keyboardControl = false;
        // Changing the backend is not noticed by itself: the refresh makes the permissions read
        // it. The monitor is then taken down and monitoring started anew, so that the controller
        // decides again whether it may listen.
        rig.permissions->refresh();
        rig.monitor->uninstall();
        rig.controller->startMonitoring();
        QCOMPARE(rig.kind(), DictationStateKind::disabled);
        QCOMPARE(rig.page->statusText(), QStringLiteral("Hotkey requires Accessibility permission."));
        QCOMPARE(rig.page->statusTint(), Tint::Secondary);
        QVERIFY(!rig.page->showsLastText());
        // The text is hidden, not lost: lastText keeps its value in states where showsLastText is
        // false.
        QCOMPARE(rig.page->lastText(), QStringLiteral("Hello from the fake stream."));
        rig.permissionBackend->availability.keyboardControl = true;
        rig.permissions->refresh();
        rig.controller->startMonitoring();
        QCOMPARE(rig.kind(), DictationStateKind::idle);
        // Returning to idle brings the old text back without a new dictation.
        QVERIFY(rig.page->showsLastText());

        // Signed out: the error is shown, not the invitation to test.
        rig.account.signOut();
        // Signing out is noticed at the next press, which ends in an error with a message; this is
        // the case that tints the status line orange while the microphone stays faded.
        rig.monitor->press();
        QCOMPARE(rig.kind(), DictationStateKind::error);
        QCOMPARE(rig.page->statusText(), QStringLiteral("Sign in to use dictation."));
        QCOMPARE(rig.page->statusTint(), Tint::Orange);
        QCOMPARE(rig.page->micTint(), Tint::Faded);
        QVERIFY(!rig.page->showsLastText());
        rig.monitor->release();
    }
};

// Supplies main() with an application object and its event loop. The moc output is included below
// because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(DictationViewModelTest)
#include "DictationViewModel_test.moc"
