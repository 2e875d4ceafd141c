// A fresh user's onboarding in the real window under Xvfb, on the fake cloud service and the
// tests' PulseAudio server: every step is driven through the accessibility tree as a screen
// reader would (the hotkey with a real key press) and saved as screenshots/onboarding-<state>.png
// in the test's build folder; "Get Started" then opens the main window.
#include <QAccessible>
#include <QDir>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTest>

#include "testing/CloudTestAccount.h"
#include "Permissions/FakePermissionBackend.h"
#include "Permissions/PermissionsManager.h"
#include "Recording/PulseAudioDeviceSystem.h"
#include "Settings/AppSettings.h"
#include "UI/Imports/ImportNotifications.h"
#include "UI/Shell/AppMenuViewModel.h"
#include "UI/Shell/MainWindowViewModel.h"
#include "testing/OnboardingFixture.h"
#include "UI/Shell/PermissionsGateViewModel.h"
#include "UI/Shell/RootGateViewModel.h"
#include "UI/Shell/UpdaterViewModel.h"
#include "Updates/UpdateChecker.h"
#include "testing/AccessibleTree.h"
#include "testing/MarkupBait.h"
#include "testing/Screenshot.h"
#include "testing/AudioTestSignals.h"
#include "testing/PulseTestTools.h"
#include "testing/X11TestKeyboard.h"

using namespace vesk;
using testing::findAccessible;
using testing::press;

namespace {

/// The application's window on its real services, except the permissions (a fake backend) and
/// the desktop (recorded); the account is the fake cloud service's.
struct App {
    // Members are built in this order, and later ones take references to earlier ones: the gate
    // and the onboarding need the cloud's settings and the permissions.
    testing::CloudTestAccount cloud;
    // Must stay above permissions, whose initialiser assigns it; declared below, its own nullptr
    // would overwrite the pointer. The manager owns the backend, and this only lets the test reach
    // it.
    FakePermissionBackend *backend = nullptr;
    PermissionsManager permissions{std::unique_ptr<PermissionBackend>(backend = new FakePermissionBackend)};
    QNetworkAccessManager network;
    UpdateChecker checker{QUrl(), QStringLiteral("1.0.0"), &network};
    UpdaterViewModel updater{&checker};
    ImportNotifications notifications;
    RootGateViewModel gate{permissions, cloud.settings};
    testing::OnboardingFixture onboarding{cloud.settings, permissions, *cloud.auth,
                                          std::make_shared<PulseAudioDeviceSystem>()};
    PermissionsGateViewModel permissionsGate{permissions};
    MainWindowViewModel window{permissions, updater, notifications};
    AppMenuViewModel menu{updater, notifications, gate};
    // Declared after the view models, so it is destroyed before them and the QML objects never
    // outlive what they are bound to.
    QQmlApplicationEngine engine;
    QList<QQmlError> warnings;

    // Links the end of the onboarding to the root gate; without it "Get Started" would not lead to
    // the main window here.
    App() { onboarding.afterDone = [this] { gate.completeOnboarding(); }; }

    // Returns null when the QML fails to load or its root is not a window, which the test checks
    // before using it.
    QQuickWindow *load()
    {
        // Connected before load(), so warnings raised while the QML is being loaded are collected
        // too.
        QObject::connect(&engine, &QQmlEngine::warnings, [this](const QList<QQmlError> &list) { warnings += list; });
        engine.addImportPath(QStringLiteral("qrc:/"));
        // Initial properties are applied as the root object is created, so they have to be set
        // before load().
        engine.setInitialProperties({{"rootGate", QVariant::fromValue(&gate)},
                                     {"onboarding", QVariant::fromValue(&onboarding.model)},
                                     {"permissionsGate", QVariant::fromValue(&permissionsGate)},
                                     {"mainWindow", QVariant::fromValue(&window)},
                                     {"menu", QVariant::fromValue(&menu)},
                                     {"updater", QVariant::fromValue(&updater)}});
        engine.load(QUrl(QStringLiteral("qrc:/Vesk/UI/qml/Main.qml")));
        return engine.rootObjects().isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(engine.rootObjects().first());
    }
};

} // namespace

// One slot walks through all the steps, each starting from the state the last one left. A failed
// check returns from the slot, so the steps after it do not run.
class OnboardingScreensTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(QDir().mkpath(QStringLiteral("screenshots")));
        // The platform may switch accessibility on only once events are processed, hence the
        // retry; the lookups below depend on it.
        QTRY_VERIFY(QAccessible::isActive());
    }

    void aFreshUserGoesThroughEveryStep()
    {
        App app;
        app.cloud.signOut();
        app.backend->availability = {false, false, false};
        // Has the manager take up the backend's new values before the window is loaded, so the
        // first screen already shows them as missing.
        app.permissions.refresh();
        OnboardingViewModel &model = app.onboarding.model;
        OnboardingAccountViewModel &account = *model.account();
        QQuickWindow *window = app.load();
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QAccessibleInterface *root = QAccessible::queryAccessibleInterface(window);

        // Permissions: nothing granted yet (the microphone reads refused at once on Linux).
        QTRY_VERIFY(findAccessible(root, "Welcome to Vesk", QAccessible::StaticText));
        QVERIFY(findAccessible(root, "Open Settings", QAccessible::Button));
        QTRY_VERIFY(findAccessible(root, "Grant", QAccessible::Button));
        shoot(window, "permissions-missing");

        // Screen and accessibility asked for and still missing: "Open Settings" on every row and
        // the relaunch offer.
        QVERIFY(press(findAccessible(root, "Grant", QAccessible::Button)));
        // The same lookup finds another row: the first one's button no longer reads "Grant" once
        // it was pressed. After this second press none is left, as checked below.
        QVERIFY(press(findAccessible(root, "Grant", QAccessible::Button)));
        QTRY_VERIFY(findAccessible(root, "Quit & Relaunch to apply Accessibility", QAccessible::Button));
        QVERIFY(!findAccessible(root, "Grant", QAccessible::Button));
        shoot(window, "permissions-requested");
        QVERIFY(press(findAccessible(root, "Open Settings", QAccessible::Button)));
        // Exactly one, so the two "Grant" presses did not open the settings as well.
        QCOMPARE(app.backend->openedSettings.size(), std::size_t{1});

        app.backend->availability = {true, true, true};
        app.permissions.refresh();
        QTRY_VERIFY(!findAccessible(root, "Open Settings", QAccessible::Button));
        QVERIFY(!findAccessible(root, "Quit & Relaunch to apply Accessibility", QAccessible::Button));
        shoot(window, "permissions-granted");

        // Signing in with a wrong password.
        QVERIFY(press(findAccessible(root, "Continue", QAccessible::Button)));
        QTRY_VERIFY(findAccessible(root, "Sign in to your account", QAccessible::StaticText));
        // The fields are filled through the form's model; the mode switch and the button are then
        // pressed through the accessibility tree.
        account.form()->setAuthEmail(QStringLiteral("ada@example.com"));
        account.form()->setAuthPassword(QStringLiteral("not the password"));
        // The mode switches are named apart from the submit button.
        QCOMPARE(testing::countAccessible(root, "Sign In", QAccessible::Button), 1);
        QVERIFY(findAccessible(root, "Show the sign-in form", QAccessible::Button));
        QVERIFY(press(findAccessible(root, "Sign In", QAccessible::Button)));
        QTRY_VERIFY(findAccessible(root, "Incorrect email or password", QAccessible::StaticText));
        shoot(window, "auth-error");

        // The service's HTML error page is shown as it stands, and nothing is fetched.
        testing::MarkupBait bait;
        app.cloud.service.script("POST", "/auth/login",
                                 testing::FakeReply::text(502, bait.around("<h1>Bad Gateway</h1>").toUtf8()));
        // Sends the address and password still in the form; the scripted 502 answers in place of
        // the password check.
        account.form()->submit();
        // Waits for the model first and then for the window, so a failure shows which of the two
        // lacks the text.
        QTRY_VERIFY(account.form()->authError().contains(bait.around("<h1>Bad Gateway</h1>")));
        QTRY_VERIFY(testing::showsAsText(window, account.form()->authError()));
        // A request that must not happen cannot be waited for; this pause gives one the time to
        // arrive before the count is compared with 0.
        QTest::qWait(100);
        QCOMPARE(testing::textsDrawnAsMarkup(window), QStringList());
        QCOMPARE(bait.requests(), 0);

        // A new account: the verification step, with the resend's cool-down running.
        QVERIFY(press(findAccessible(root, "Show the account creation form", QAccessible::Button)));
        QTRY_VERIFY(findAccessible(root, "Create your account", QAccessible::StaticText));
        account.form()->setAuthEmail(QStringLiteral("grace@example.com"));
        account.form()->setAuthPassword(QStringLiteral("a long passphrase"));
        QCOMPARE(testing::countAccessible(root, "Create Account", QAccessible::Button), 1);
        account.form()->submit();
        QTRY_VERIFY(findAccessible(root, "Check your inbox", QAccessible::StaticText));
        QVERIFY(press(findAccessible(root, "Resend email", QAccessible::Button)));
        // The resend finishes asynchronously, and the next line dereferences this optional, so it
        // has to be set by then.
        QTRY_VERIFY(app.cloud.auth->lastVerificationResendAt());
        // Puts the onboarding's clock 13 seconds after the resend; with a cool-down of 300
        // seconds, 300 - 13 leaves the 287 expected below. The text changes at the countdown's
        // next tick, hence the retry.
        app.onboarding.now = app.cloud.auth->lastVerificationResendAt()->addSecs(13);
        QTRY_VERIFY(findAccessible(root, "Resend in 287s", QAccessible::StaticText));
        shoot(window, "verify-cooldown");

        // The account cannot be looked at: the step says so rather than pointing at the inbox.
        app.cloud.service.script("GET", "/account", testing::FakeReply::text(503, "Service unavailable"));
        QVERIFY(press(findAccessible(root, "I've verified, continue", QAccessible::Button)));
        QTRY_VERIFY(findAccessible(root, "Couldn't check", QAccessible::StaticText));
        // Needs no retry: the step's title and its message line change together.
        QVERIFY(findAccessible(root, "Service unavailable", QAccessible::StaticText));
        QVERIFY(!findAccessible(root, "Check your inbox", QAccessible::StaticText));
        // The clock has not moved, so the cool-down is still running; the countdown is hidden
        // because the account is unchecked.
        QVERIFY(!findAccessible(root, "Resend in 287s", QAccessible::StaticText));
        shoot(window, "verify-could-not-check");

        // Verified; approval pending.
        app.cloud.service.setAccountStatus(QStringLiteral("grace@example.com"),
                                           QJsonObject{{"emailVerified", true}, {"approved", false}});
        // The verify step's main button, renamed while the account is unchecked. A verified but
        // unapproved account moves on to the approval step.
        QVERIFY(press(findAccessible(root, "Check again", QAccessible::Button)));
        QTRY_VERIFY(findAccessible(root, "Pending Approval", QAccessible::StaticText));
        QVERIFY(press(findAccessible(root, "Request access from support", QAccessible::Button)));
        // Checked before front() is used. The desktop is a recording fake, so the link is only
        // noted and no mail program starts.
        QCOMPARE(app.onboarding.desktop.openedUrls.size(), std::size_t{1});
        QCOMPARE(app.onboarding.desktop.openedUrls.front().scheme(), QStringLiteral("mailto"));
        shoot(window, "approval");

        // Approved: the hotkey and its test.
        app.cloud.service.setAccountStatus(QStringLiteral("grace@example.com"),
                                           QJsonObject{{"emailVerified", true}, {"approved", true}});
        // This time the approval step's button, which bears the same name as the verify step's did
        // a moment ago.
        QVERIFY(press(findAccessible(root, "Check again", QAccessible::Button)));
        QTRY_VERIFY(findAccessible(root, "Dictation Hotkey", QAccessible::StaticText));
        QTRY_VERIFY(findAccessible(root, "Hold Alt to test", QAccessible::StaticText));
        shoot(window, "hotkey-idle");

        // Right Alt held on the keyboard while the window has the focus, with a tone in the
        // microphone.
        window->requestActivate();
        // The test key is heard only in a focused window, and losing the focus while it is held
        // abandons the test, so the press has to wait for this.
        QTRY_VERIFY(window->isActive());
        testing::X11TestKeyboard keyboard;
        const unsigned rightAlt = keyboard.keycode("Alt_R");
        // Started before the key goes down, so there is sound when the recording begins; as a
        // local it lives until the test function ends.
        testing::BackgroundPlayer mic("test_mic_feed", testing::sine(440, 0.3, 48000 * 3));
        keyboard.coreKey(rightAlt, true);
        // The hold is timed from here, when the press has been seen, and not from the sending of
        // the key event.
        QTRY_VERIFY(findAccessible(root, "Listening\u2026", QAccessible::StaticText));
        // Keeps the key down long enough for some audio to be recorded, yet far below the 30
        // seconds after which a test is abandoned.
        QTest::qWait(700);
        shoot(window, "hotkey-listening");
        keyboard.coreKey(rightAlt, false);
        // Allows 10 seconds instead of the default 5, as the text comes back only after the
        // release has ended the recording and the stream has finished. The words are the fake
        // service's, whatever the microphone picked up.
        QTRY_VERIFY_WITH_TIMEOUT(findAccessible(root, "Hello from the fake stream.", QAccessible::StaticText), 10000);
        shoot(window, "hotkey-result");

        QVERIFY(press(findAccessible(root, "Get Started", QAccessible::Button)));
        // The press runs through the onboarding's end and afterDone to the gate; the setting
        // checked next is what records the onboarding as done.
        QTRY_COMPARE(app.gate.branch(), RootGateViewModel::Branch::MainWindow);
        QVERIFY(app.cloud.settings.onboardingDone());

        // Printed first, because the check that follows reports only its own expression and not
        // which warnings there were.
        for (const QQmlError &warning : app.warnings)
            qWarning() << warning.toString();
        QVERIFY(app.warnings.isEmpty());
    }

private:
    // Saves the window under the state's name: "approval" becomes "onboarding-approval". Names
    // must differ between calls, or a later picture would replace an earlier one.
    void shoot(QQuickWindow *window, const char *state)
    {
        testing::shootScreen(window, QStringLiteral("onboarding-%1").arg(QLatin1String(state)),
                             std::chrono::milliseconds(250));
    }
};

// Supplies main(). The include after it is needed because a Q_OBJECT class defined in a .cpp file
// has its generated code compiled in with that file.
QTEST_MAIN(OnboardingScreensTest)
#include "OnboardingScreens_test.moc"
