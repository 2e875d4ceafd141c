// The onboarding's steps on the real account manager against the fake cloud service, and the
// hotkey test with its real recorder on the tests' PulseAudio server.
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QUrlQuery>
#include <QWindow>

#include "Dictation/HotkeyMonitor.h"
#include "Permissions/FakePermissionBackend.h"
#include "Permissions/PermissionsManager.h"
#include "Platform/FakeTimers.h"
#include "Recording/FakeAudioDeviceSystem.h"
#include "Recording/PulseAudioDeviceSystem.h"
#include "Transcription/StreamSession.h"
#include "UI/Onboarding/OnboardingStepRule.h"
#include "testing/AudioTestSignals.h"
#include "testing/CloudTestAccount.h"
#include "testing/DictationTestRig.h"
#include "testing/OnboardingFixture.h"
#include "testing/PulseTestTools.h"

using namespace vesk;
using TestState = OnboardingHotkeyViewModel::TestState;
using AuthMode = SignInForm::Mode;

namespace {

// The address whose status Onboarding::setStatus sets, and with the password the pair the sign-in
// tests type. Both must match an account the fake service knows without any addAccount call.
const QString email = QStringLiteral("ada@example.com");
const QString password = QStringLiteral("correct horse");

// Turns a rule's answer into the word used in the data tables, so that "no move" can stand in a
// row like any step. A value outside the enum gives an empty string, which no row expects.
QString stepName(std::optional<OnboardingStep> step)
{
    if (!step)
        return QStringLiteral("stay");
    switch (*step) {
    case OnboardingStep::permissions:
        return QStringLiteral("permissions");
    case OnboardingStep::auth:
        return QStringLiteral("auth");
    case OnboardingStep::verifyEmail:
        return QStringLiteral("verifyEmail");
    case OnboardingStep::awaitingApproval:
        return QStringLiteral("awaitingApproval");
    case OnboardingStep::hotkey:
        return QStringLiteral("hotkey");
    }
    return {};
}

// Reads a table cell as a three-way value: "none" is unreported, "true" is true, and every other
// text is false. Rows must therefore spell the words exactly.
std::optional<bool> optionalBool(const QString &text)
{
    if (text == QLatin1String("none"))
        return std::nullopt;
    return text == QLatin1String("true");
}

// An unreported value is left out of the object altogether instead of being sent as null or false.
// accountStatus(true, std::nullopt), for example, holds `remainingSeconds` and `emailVerified` but
// no `approved` key.
QJsonObject accountStatus(std::optional<bool> verified, std::optional<bool> approved)
{
    QJsonObject status{{"remainingSeconds", 600}};
    if (verified)
        status.insert("emailVerified", *verified);
    if (approved)
        status.insert("approved", *approved);
    return status;
}

/// The onboarding of a user signed in as ada@example.com on the fake cloud service, with
/// permissions from a fake backend and the input devices of `audio`.
struct Onboarding {
    // The fake backend is created inside the initializer of `permissions`, which takes ownership;
    // `backend` only keeps a plain pointer for the tests to steer it. This works because `backend`
    // is declared before `permissions`: declared after it, its own `nullptr` initializer would run
    // later and wipe the pointer.
    explicit Onboarding(std::shared_ptr<AudioDeviceSystem> audio = std::make_shared<FakeAudioDeviceSystem>(),
                        TimerFactory timers = eventLoopTimers())
        : permissions(std::unique_ptr<PermissionBackend>(backend = new FakePermissionBackend))
        , fixture(cloud.settings, permissions, *cloud.auth, std::move(audio), std::move(timers))
    {
    }

    OnboardingViewModel &model() { return fixture.model; }
    OnboardingAccountViewModel &account() { return *fixture.model.account(); }
    OnboardingHotkeyViewModel &hotkey() { return *fixture.model.hotkey(); }
    AuthManager &auth() { return *cloud.auth; }
    void setStatus(std::optional<bool> verified, std::optional<bool> approved)
    {
        cloud.service.setAccountStatus(email, accountStatus(verified, approved));
    }
    // Counts the requests that reached the fake service, answered or not. Tests that need the
    // answer as well must also wait for the loading flag to drop.
    qsizetype accountFetches() const { return cloud.service.requests("GET", "/account").size(); }

    // Members are built in this order and destroyed in reverse. The fixture is made from the
    // account's settings, the permissions and the account manager, so it has to stay last and go
    // first.
    testing::CloudTestAccount cloud;
    FakePermissionBackend *backend = nullptr;
    PermissionsManager permissions;
    testing::OnboardingFixture fixture;
};

/// A key event as the window system delivers it: the key's scan code decides, not its symbol.
void sendKey(QWindow &window, unsigned scanCode, bool down, bool autoRepeat = false)
{
    // The symbol is Key_Alt for every key, even when the scan code is Right Control's, so a
    // handler that looked at the symbol would fail the tests that press other keys.
    QKeyEvent event(down ? QEvent::KeyPress : QEvent::KeyRelease, Qt::Key_Alt, Qt::NoModifier, scanCode, 0, 0,
                    QString(), autoRepeat);
    // sendEvent delivers synchronously, so a test may compare the state on the very next line
    // without spinning the event loop.
    QCoreApplication::sendEvent(&window, &event);
}

// These travel as the native scan code of the event. `rightAlt` matches the hotkey selected at the
// start, and `rightCtrl` matches row 3 of the hotkey list, which anotherHotkeyTearsTheTestDown
// selects.
constexpr unsigned rightAlt = 108;
constexpr unsigned leftAlt = 64;
constexpr unsigned rightCtrl = 105;

std::size_t filesIn(const std::filesystem::path &folder)
{
    // With an error code the iterator does not throw: a folder that does not exist gives an error
    // and a count of 0. A result of 0 thus means "no files", whether the folder was emptied or was
    // never created.
    std::error_code error;
    std::size_t count = 0;
    for (auto it = std::filesystem::directory_iterator(folder, error); !error && it != std::filesystem::directory_iterator();
         it.increment(error))
        ++count;
    return count;
}

} // namespace

// Test functions build their own fixtures, so no account, setting or recording carries over from
// one to the next. The QTRY macros spin the event loop until their condition holds or time runs
// out, which is what lets the fake service answer; a plain QCOMPARE after one asserts that the
// result was already there.
class OnboardingTest : public QObject {
    Q_OBJECT

private slots:
    // The step rule over every state the account can be in.
    void stepRule_data()
    {
        // The first four columns become an OnboardingAccount in the order of its fields; the last
        // three are the answers of the three rules to that same account.
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QString>("verified");
        QTest::addColumn<QString>("approved");
        QTest::addColumn<bool>("fetched");
        QTest::addColumn<QString>("continueOrSignIn");
        QTest::addColumn<QString>("verificationCheck");
        QTest::addColumn<QString>("approvalCheck");

        QTest::newRow("signed out") << false << "none" << "none" << false << "auth" << "auth" << "auth";
        // Values left from an earlier session must not count: the sign-in test comes first in all
        // three rules, so even a fetched, verified and approved snapshot leads to `auth`.
        QTest::newRow("signed out, old values") << false << "true" << "true" << true << "auth" << "auth" << "auth";
        QTest::newRow("signed out, unverified") << false << "false" << "false" << true << "auth" << "auth" << "auth";
        // Unreported means different things to the rules. stepForAccount blocks only on a reported
        // false and goes to the hotkey, while both checks ask for a reported true and stay.
        QTest::newRow("none, none") << true << "none" << "none" << true << "hotkey" << "stay" << "stay";
        QTest::newRow("none, false") << true << "none" << "false" << true << "awaitingApproval" << "stay" << "stay";
        QTest::newRow("none, true") << true << "none" << "true" << true << "hotkey" << "stay" << "hotkey";
        QTest::newRow("false, none") << true << "false" << "none" << true << "verifyEmail" << "stay" << "stay";
        QTest::newRow("false, false") << true << "false" << "false" << true << "verifyEmail" << "stay" << "stay";
        // The approval check looks at approval alone. With verified false and approved true,
        // stepForAccount stops at `verifyEmail`, yet afterApprovalCheck answers `hotkey`.
        QTest::newRow("false, true") << true << "false" << "true" << true << "verifyEmail" << "stay" << "hotkey";
        QTest::newRow("true, none") << true << "true" << "none" << true << "hotkey" << "hotkey" << "stay";
        // The one case in which a verification check succeeds and still does not reach the hotkey:
        // verified is true, so the rule moves, and approved being false picks `awaitingApproval`.
        QTest::newRow("true, false") << true << "true" << "false" << true << "awaitingApproval" << "awaitingApproval"
                                     << "stay";
        QTest::newRow("true, true") << true << "true" << "true" << true << "hotkey" << "hotkey" << "hotkey";
        // A fetch that failed or has not answered lets nobody past verification and approval.
        QTest::newRow("unfetched none, none") << true << "none" << "none" << false << "verifyEmail" << "stay" << "stay";
        // Same values as the row "true, true" above, with only `fetched` changed. All three
        // answers differ from that row, which shows the flag overrules the values.
        QTest::newRow("unfetched true, true") << true << "true" << "true" << false << "verifyEmail" << "stay"
                                              << "stay";
        QTest::newRow("unfetched false, false") << true << "false" << "false" << false << "verifyEmail" << "stay"
                                                << "stay";
    }
    void stepRule()
    {
        QFETCH(bool, signedIn);
        QFETCH(QString, verified);
        QFETCH(QString, approved);
        QFETCH(bool, fetched);
        // Positional initialization: the order must follow the struct's fields, and both
        // `verified` and `approved` have the same type, so swapping them would still compile.
        const OnboardingAccount account{signedIn, optionalBool(verified), optionalBool(approved), fetched};
        // QTEST compares with the named column of the current row, which is why the expected
        // columns are not fetched above.
        QTEST(stepName(onboarding_rule::stepForAccount(account)), "continueOrSignIn");
        QTEST(stepName(onboarding_rule::afterVerificationCheck(account)), "verificationCheck");
        QTEST(stepName(onboarding_rule::afterApprovalCheck(account)), "approvalCheck");
    }

    void stepDotsLightUpToTheCurrentStep()
    {
        Onboarding onboarding;
        // Adds up the dots as 0 or 1 each, so the count says how many are lit but not which ones.
        const auto lit = [&] {
            int count = 0;
            for (const QVariant &dot : onboarding.model().stepDots())
                count += dot.toBool();
            return count;
        };
        QCOMPARE(onboarding.model().stepDots().size(), 5);
        // On the permissions step the index is 0, and `i <= 0` holds for the first dot only.
        QCOMPARE(lit(), 1);
        onboarding.setStatus(true, true);
        onboarding.model().appeared();
        // The request count rises when the service receives the fetch, before the answer is back.
        // The wait for the loading flag is needed too: without it "Continue" could find the
        // account unconfirmed and start a fetch, and the step compared right after it would still
        // be `permissions`.
        QTRY_COMPARE(onboarding.accountFetches(), 1);
        QTRY_VERIFY(!onboarding.auth().accountLoading());
        onboarding.model().continueFromPermissions();
        QCOMPARE(onboarding.model().step(), OnboardingStep::hotkey);
        // The hotkey step has index 4, so all of 0 to 4 are lit, including the steps that were
        // skipped on the way.
        QCOMPARE(lit(), 5);
    }

    // "Continue" by the account's state: what the fetch on appearance found, or a fetch of its
    // own when that one failed or has not answered yet.
    void continueFromPermissions_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<int>("accountAnswer"); // HTTP status of GET /account; 0: the fake's own
        QTest::addColumn<int>("delayMs");
        QTest::addColumn<QString>("verified");
        QTest::addColumn<QString>("approved");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("errorShown");

        QTest::newRow("signed out") << false << 0 << 0 << "false" << "false" << "auth" << false;
        QTest::newRow("verified and approved") << true << 0 << 0 << "true" << "true" << "hotkey" << false;
        // An account the service says nothing about goes straight to the hotkey, because a value
        // that was not reported counts as given once the fetch has answered.
        QTest::newRow("nothing reported") << true << 0 << 0 << "none" << "none" << "hotkey" << false;
        QTest::newRow("unverified") << true << 0 << 0 << "false" << "false" << "verifyEmail" << false;
        QTest::newRow("unapproved") << true << 0 << 0 << "true" << "false" << "awaitingApproval" << false;
        // "Continue" comes while the fetch on appearance is still waiting for its 400 ms answer.
        // The account is not confirmed yet, so a second fetch starts and its own answer decides
        // the step.
        QTest::newRow("fetch still running") << true << 0 << 400 << "true" << "false" << "awaitingApproval" << false;
        // The account is verified and approved at the service, but that answer never arrives. The
        // result is `verifyEmail` with the error shown, not `hotkey`.
        QTest::newRow("fetch failed") << true << 500 << 0 << "true" << "true" << "verifyEmail" << true;
        // The refused token already signs the user out during the fetch on appearance. "Continue"
        // then sees nobody signed in and goes to `auth` without another fetch, so no error is
        // shown.
        QTest::newRow("token refused") << true << 401 << 0 << "true" << "true" << "auth" << false;
    }
    void continueFromPermissions()
    {
        QFETCH(bool, signedIn);
        QFETCH(int, accountAnswer);
        QFETCH(int, delayMs);
        QFETCH(QString, verified);
        QFETCH(QString, approved);
        QFETCH(bool, errorShown);
        Onboarding onboarding;
        if (!signedIn)
            onboarding.cloud.signOut();
        onboarding.setStatus(optionalBool(verified), optionalBool(approved));
        // The scripted answer has to serve two fetches in the failing row: the one on appearance,
        // and the one "Continue" starts because the first confirmed nothing.
        if (accountAnswer != 0)
            onboarding.cloud.service.script("GET", "/account", testing::FakeReply::text(accountAnswer, "Service down"),
                                            -1);
        if (delayMs != 0) {
            // The delayed reply replaces the fake's own answer, so it has to carry the row's
            // status itself; what setStatus stored above is not consulted for it.
            testing::FakeReply slow = testing::FakeReply::json(200, QJsonDocument(accountStatus(optionalBool(verified), optionalBool(approved))).toJson());
            slow.delay = std::chrono::milliseconds(delayMs);
            onboarding.cloud.service.script("GET", "/account", slow, -1);
        }

        onboarding.model().appeared();
        // Signed out, no fetch is made, and in the delayed row the point is to continue before the
        // answer. Waiting in either case would time out or defeat the row.
        if (signedIn && delayMs == 0) {
            QTRY_COMPARE(onboarding.accountFetches(), 1);
            QTRY_VERIFY(!onboarding.auth().accountLoading());
        }
        // The fetch on appearance never moves on by itself.
        QCOMPARE(onboarding.model().step(), OnboardingStep::permissions);

        // Created after the fetch on appearance, so it records only what "Continue" causes.
        QSignalSpy checking(&onboarding.model(), &OnboardingViewModel::continueCheckingChanged);
        onboarding.model().continueFromPermissions();
        // Returns at once when "Continue" needed no fetch, since the flag was never raised;
        // otherwise it waits for the coroutine to finish.
        QTRY_VERIFY(!onboarding.model().continueChecking());
        QTEST(stepName(onboarding.model().step()), "expected");
        QCOMPARE(onboarding.account().verifyError().isEmpty(), !errorShown);
        if (errorShown) {
            QCOMPARE(onboarding.account().verifyError(), QStringLiteral("Service down"));
            // One change when the flag goes up and one when it comes down. A count of 0 would mean
            // that "Continue" had relied on the failed first fetch.
            QCOMPARE(checking.count(), 2); // it fetched again, and that failed too
        }
    }

    void signInOutcomes()
    {
        Onboarding onboarding;
        onboarding.cloud.signOut();
        // With nobody signed in the move to `auth` needs no fetch and happens inside the call,
        // hence the plain comparison below.
        onboarding.model().continueFromPermissions();
        QCOMPARE(onboarding.model().step(), OnboardingStep::auth);
        OnboardingAccountViewModel &form = onboarding.account();
        QCOMPARE(form.authSubtitle(), QStringLiteral("Sign in to your account"));
        QCOMPARE(form.form()->submitTitle(), QStringLiteral("Sign In"));

        // Both fields need a character, whitespace counts.
        QVERIFY(!form.form()->submitEnabled());
        form.form()->setAuthEmail(QStringLiteral(" "));
        QVERIFY(!form.form()->submitEnabled());
        // The reset needs only the e-mail field, so it is offered here while submitting is still
        // blocked by the empty password.
        QVERIFY(form.form()->forgotEnabled());
        form.form()->setAuthPassword(QStringLiteral(" "));
        QVERIFY(form.form()->submitEnabled());

        // A wrong password: the error under the fields, the password kept.
        form.form()->setAuthEmail(email);
        form.form()->setAuthPassword(QStringLiteral("wrong"));
        form.form()->submit();
        // The loading flag goes up inside submit(), before the event loop runs. That is what makes
        // the second submit() below find a request under way.
        QVERIFY(form.form()->authLoading());
        QVERIFY(!form.form()->submitEnabled());
        form.form()->submit(); // Return while the request runs starts no second one
        QTRY_VERIFY(!form.form()->authLoading());
        // Counted only after the answer is in. The count of 1 covers both submit() calls, so the
        // second one sent nothing.
        QCOMPARE(onboarding.cloud.service.requests("POST", "/auth/login").size(), 1);
        QCOMPARE(form.form()->authError(), QStringLiteral("Incorrect email or password"));
        QCOMPARE(form.form()->authPassword(), QStringLiteral("wrong"));
        QCOMPARE(onboarding.model().step(), OnboardingStep::auth);

        // The right one: the account is fetched, the password emptied, the e-mail kept.
        onboarding.setStatus(true, false);
        form.form()->setAuthPassword(password);
        form.form()->submit();
        QVERIFY(form.form()->authError().isEmpty());
        QTRY_VERIFY(!form.form()->authLoading());
        // Compared without a wait: the loading flag may drop only once the fetch after the sign-in
        // has answered and the step has been chosen.
        QCOMPARE(onboarding.model().step(), OnboardingStep::awaitingApproval);
        QVERIFY(onboarding.auth().isAuthenticated());
        // Just the fetch of the successful sign-in. appeared() was not called, "Continue" ran
        // signed out, and the wrong password never led to a fetch.
        QCOMPARE(onboarding.accountFetches(), 1);
        QCOMPARE(form.form()->authPassword(), QString());
        QCOMPARE(form.form()->authEmail(), email);
        QCOMPARE(form.approvalEmail(), email);

        // "Sign out" goes back with the e-mail still filled in.
        form.signOut();
        // Signing out takes effect inside the call, and `awaitingApproval` is one of the steps
        // that cannot stay without an account.
        QVERIFY(!onboarding.auth().isAuthenticated());
        QCOMPARE(onboarding.model().step(), OnboardingStep::auth);
        QCOMPARE(form.form()->authEmail(), email);
    }

    void signInWhoseFetchFailsStopsAtVerification()
    {
        Onboarding onboarding;
        onboarding.cloud.signOut();
        onboarding.model().continueFromPermissions();
        // Without a count the script serves a single request. The sign-in's fetch uses it up, and
        // the check further down meets the fake's own answer.
        onboarding.cloud.service.script("GET", "/account", testing::FakeReply::text(503, "Try later"));
        OnboardingAccountViewModel &form = onboarding.account();
        form.form()->setAuthEmail(email);
        form.form()->setAuthPassword(password);
        form.form()->submit();
        QTRY_VERIFY(!form.form()->authLoading());
        // The sign-in itself succeeded, so the user is not sent back to `auth`; the account is
        // signed in but unfetched, and stepForAccount holds such an account at `verifyEmail`.
        QCOMPARE(onboarding.model().step(), OnboardingStep::verifyEmail);
        QCOMPARE(form.verifyError(), QStringLiteral("Try later"));

        // Its check fetches again; the fake reports the address verified and approved.
        form.checkVerification();
        QTRY_VERIFY(!form.verifyChecking());
        QCOMPARE(onboarding.model().step(), OnboardingStep::hotkey);
    }

    // A verified account whose fetch fails is not told to look in its inbox: the step says the
    // account could not be checked, until a fetch answers.
    void aFailedFetchSaysTheAccountCouldNotBeChecked()
    {
        Onboarding onboarding;
        onboarding.setStatus(true, true);
        onboarding.cloud.signOut();
        onboarding.model().continueFromPermissions();
        // Two failures are scripted, one for the fetch after the sign-in and one for "Check
        // again". The third fetch gets the fake's own answer, which the last part of the test
        // depends on.
        onboarding.cloud.service.script("GET", "/account", testing::FakeReply::text(503, "Try later"), 2);
        OnboardingAccountViewModel &form = onboarding.account();
        // The ordinary wording applies before any fetch has failed, so the change to "Couldn't
        // check" below is caused by the failure.
        QCOMPARE(form.verifyTitle(), QStringLiteral("Check your inbox"));
        form.form()->setAuthEmail(email);
        form.form()->setAuthPassword(password);
        form.form()->submit();
        QTRY_VERIFY(!form.form()->authLoading());
        QCOMPARE(onboarding.model().step(), OnboardingStep::verifyEmail);
        // Used twice, so that the state after the first failure and after the repeated one are
        // held to the same wording. The check macros return from the lambda only: a failure is
        // recorded, but the caller goes on.
        const auto couldNotCheck = [&] {
            QVERIFY(form.accountUnchecked());
            QCOMPARE(form.verifyTitle(), QStringLiteral("Couldn't check"));
            QCOMPARE(form.verifiedTitle(), QStringLiteral("Check again"));
            QCOMPARE(form.verifySymbol(), QStringLiteral("exclamationmark.triangle.fill"));
            QVERIFY(!form.verifyMessage().contains(QStringLiteral("We sent")));
            QCOMPARE(form.verifyError(), QStringLiteral("Try later"));
        };
        couldNotCheck();

        // "Check again" fails too.
        form.checkVerification();
        QTRY_VERIFY(!form.verifyChecking());
        QCOMPARE(onboarding.model().step(), OnboardingStep::verifyEmail);
        couldNotCheck();

        // The service answers that the address is not verified yet: now the inbox is the place.
        onboarding.setStatus(false, true);
        QSignalSpy changed(&form, &OnboardingAccountViewModel::verifyChanged);
        form.checkVerification();
        QTRY_VERIFY(!form.verifyChecking());
        QCOMPARE(onboarding.model().step(), OnboardingStep::verifyEmail);
        QVERIFY(!form.accountUnchecked());
        // The step did not change, so stepChanged cannot refresh the texts; they depend on this
        // signal being raised. The number of emissions is left open.
        QVERIFY(changed.count() > 0);
        QCOMPARE(form.verifyTitle(), QStringLiteral("Check your inbox"));
        QCOMPARE(form.verifiedTitle(), QStringLiteral("I've verified, continue"));
        QVERIFY(form.verifyMessage().contains(QStringLiteral("We sent a verification link")));
        QCOMPARE(form.verifyError(), QString::fromLatin1(OnboardingAccountViewModel::notVerifiedMessage));
    }

    void registrationAndVerification()
    {
        Onboarding onboarding;
        onboarding.cloud.signOut();
        onboarding.model().continueFromPermissions();
        OnboardingAccountViewModel &form = onboarding.account();
        form.form()->setAuthMode(AuthMode::Register);
        QCOMPARE(form.authSubtitle(), QStringLiteral("Create your account"));
        QCOMPARE(form.form()->submitTitle(), QStringLiteral("Create Account"));
        QVERIFY(!form.form()->forgotRowVisible());

        // An address the fake service has not seen before, since signing in with the known one
        // would not exercise the registration.
        form.form()->setAuthEmail(QStringLiteral("new@example.com"));
        form.form()->setAuthPassword(QStringLiteral("secret"));
        form.form()->submit();
        QTRY_VERIFY(!form.form()->authLoading());
        // The service says nothing about the approval of this account.
        onboarding.cloud.service.setAccountStatus(QStringLiteral("new@example.com"), accountStatus(false, std::nullopt));
        QCOMPARE(onboarding.model().step(), OnboardingStep::verifyEmail);
        // A freshly registered address cannot be verified yet, so the flow goes to `verifyEmail`
        // without asking. This is also why the status may be set after the registration: the check
        // below is the first to read it.
        QCOMPARE(onboarding.accountFetches(), 0); // no fetch after a registration
        QCOMPARE(form.form()->authPassword(), QString());
        // The message is rich text with the address in bold, so the address has to be escaped;
        // approvalMailLinkEncodesTheAddress covers one with an ampersand.
        QVERIFY(form.verifyMessage().contains(QStringLiteral("<b>new@example.com</b>")));

        // Still unverified at the service.
        form.checkVerification();
        QVERIFY(form.verifyChecking());
        QTRY_VERIFY(!form.verifyChecking());
        QCOMPARE(form.verifyError(), QString::fromLatin1(OnboardingAccountViewModel::notVerifiedMessage));
        QCOMPARE(onboarding.model().step(), OnboardingStep::verifyEmail);

        // A failed fetch is no "Not verified yet".
        onboarding.cloud.service.script("GET", "/account", testing::FakeReply::text(500, "Database unavailable"));
        form.checkVerification();
        // The old "not verified" text is removed as soon as the check starts, before the answer,
        // so it cannot be mistaken for the result of the new check.
        QVERIFY(form.verifyError().isEmpty());
        QTRY_VERIFY(!form.verifyChecking());
        QCOMPARE(form.verifyError(), QStringLiteral("Database unavailable"));

        // Verified, approval not reported: straight to the hotkey.
        onboarding.cloud.service.setAccountStatus(QStringLiteral("new@example.com"), accountStatus(true, std::nullopt));
        form.checkVerification();
        QTRY_VERIFY(!form.verifyChecking());
        // afterVerificationCheck gets verified true and approved unreported. Only a reported false
        // leads to `awaitingApproval`, so the waiting step is skipped.
        QCOMPARE(onboarding.model().step(), OnboardingStep::hotkey);
    }

    void verifiedButUnapprovedWaitsForApproval()
    {
        Onboarding onboarding;
        onboarding.setStatus(false, false);
        onboarding.model().continueFromPermissions();
        // appeared() was not called, so "Continue" has no confirmed account and fetches first. The
        // step therefore changes later, and the comparison has to wait.
        QTRY_COMPARE(onboarding.model().step(), OnboardingStep::verifyEmail);
        OnboardingAccountViewModel &form = onboarding.account();

        onboarding.setStatus(true, false);
        form.checkVerification();
        QTRY_VERIFY(!form.verifyChecking());
        // The fetch reports verified true and approved false, and the verification check goes one
        // step on instead of to the hotkey.
        QCOMPARE(onboarding.model().step(), OnboardingStep::awaitingApproval);

        // Still pending: no message, no move.
        form.checkApproval();
        QVERIFY(form.approvalChecking());
        // Waiting for the flag, not for a step change, is what makes "nothing moved" a meaningful
        // result: the answer has been processed by then.
        QTRY_VERIFY(!form.approvalChecking());
        QCOMPARE(onboarding.model().step(), OnboardingStep::awaitingApproval);
        // Contrast with the verification step, which explains itself when the address is still
        // unverified. A pending approval is the normal state here and gives no error.
        QVERIFY(form.approvalError().isEmpty());

        // A failed check says why.
        onboarding.cloud.service.script("GET", "/account", testing::FakeReply::text(502, "Bad gateway"));
        form.checkApproval();
        QTRY_VERIFY(!form.approvalChecking());
        QCOMPARE(form.approvalError(), QStringLiteral("Bad gateway"));
        QCOMPARE(onboarding.model().step(), OnboardingStep::awaitingApproval);

        onboarding.setStatus(true, true);
        form.checkApproval();
        // Shows that starting a check clears the error of the previous one, since the answer
        // cannot have arrived yet.
        QVERIFY(form.approvalError().isEmpty());
        QTRY_VERIFY(!form.approvalChecking());
        QCOMPARE(onboarding.model().step(), OnboardingStep::hotkey);
    }

    void wrongEmailSignsOutAndEmptiesTheForm()
    {
        Onboarding onboarding;
        onboarding.cloud.signOut();
        onboarding.model().continueFromPermissions();
        OnboardingAccountViewModel &form = onboarding.account();
        // Register mode is chosen for two reasons: a registration leads to `verifyEmail` without a
        // fetch, and the last checks can tell that the mode survives the reset of the form.
        form.form()->setAuthMode(AuthMode::Register);
        form.form()->setAuthEmail(QStringLiteral("typo@exmaple.com"));
        form.form()->setAuthPassword(QStringLiteral("secret"));
        form.form()->submit();
        QTRY_COMPARE(onboarding.model().step(), OnboardingStep::verifyEmail);
        form.checkVerification();
        // Any error will do. It only has to be present so that the empty error at the end proves
        // it was cleared.
        QTRY_VERIFY(!form.verifyError().isEmpty());

        // The registration emptied the password field. Filling it again gives useAnotherEmail
        // something to clear; otherwise the check for an empty password would pass without it
        // doing anything.
        form.form()->setAuthPassword(QStringLiteral("typed again"));
        form.useAnotherEmail();
        QVERIFY(!onboarding.auth().isAuthenticated());
        QCOMPARE(onboarding.model().step(), OnboardingStep::auth);
        QCOMPARE(form.form()->authEmail(), QString());
        QCOMPARE(form.form()->authPassword(), QString());
        // Only the fields are emptied. The user came from registering and is expected to register
        // again with the corrected address.
        QCOMPARE(form.form()->authMode(), AuthMode::Register);
        QVERIFY(form.verifyError().isEmpty());
    }

    // A fetch whose token the service refuses signs the user out, and the flow goes back.
    void serviceSignOutGoesBackToSignIn()
    {
        Onboarding onboarding;
        onboarding.setStatus(false, false);
        onboarding.model().continueFromPermissions();
        QTRY_COMPARE(onboarding.model().step(), OnboardingStep::verifyEmail);
        // Scripted after the step is reached, so the fetch by "Continue" succeeds and the refusal
        // hits the verification check instead.
        onboarding.cloud.service.script("GET", "/account", testing::FakeReply::text(401, "Unauthorized"));
        onboarding.account().checkVerification();
        // The checking flag has to come down even though the account disappeared during the check;
        // the button would otherwise stay busy when the user returns to this step.
        QTRY_VERIFY(!onboarding.account().verifyChecking());
        QVERIFY(!onboarding.auth().isAuthenticated());
        // The move comes from the sign-out, not from an error on the step: afterVerificationCheck
        // also answers `auth` for a signed-out account, so both ways agree.
        QCOMPARE(onboarding.model().step(), OnboardingStep::auth);
    }

    void passwordResetOutcomes()
    {
        Onboarding onboarding;
        onboarding.cloud.signOut();
        onboarding.model().continueFromPermissions();
        OnboardingAccountViewModel &form = onboarding.account();
        QVERIFY(!form.form()->forgotEnabled()); // no e-mail yet
        form.form()->setAuthEmail(email);
        QVERIFY(form.form()->forgotEnabled());

        // Refused: shown as a failure, and the button stays.
        onboarding.cloud.service.script("POST", "/auth/forgot-password", testing::FakeReply::text(429, "Too many requests"));
        form.form()->sendForgotPassword();
        // The reset shares the loading flag with signing in, so the two cannot run at the same
        // time.
        QVERIFY(form.form()->authLoading());
        QVERIFY(!form.form()->submitEnabled());
        QTRY_VERIFY(!form.form()->authLoading());
        QVERIFY(!form.form()->forgotSent());
        QCOMPARE(form.form()->authError(), QStringLiteral("Too many requests"));

        // The scripted refusal was used up by the first request; this one gets the fake's own
        // answer and succeeds.
        form.form()->sendForgotPassword();
        QTRY_VERIFY(!form.form()->authLoading());
        QVERIFY(form.form()->forgotSent());
        QVERIFY(form.form()->authError().isEmpty());
        const QList<testing::RecordedRequest> sent = onboarding.cloud.service.requests("POST", "/auth/forgot-password");
        // The refused request counts as well. The last one is the successful one, and its body
        // must name the address from the form.
        QCOMPARE(sent.size(), 2);
        QCOMPARE(QJsonDocument::fromJson(sent.back().body).object().value("email").toString(), email);

        // Switching modes hides the row and keeps it sent.
        form.form()->setAuthMode(AuthMode::Register);
        QVERIFY(!form.form()->forgotRowVisible());
        form.form()->setAuthMode(AuthMode::SignIn);
        QVERIFY(form.form()->forgotRowVisible());
        // The mode decides only whether the row is visible. The sent state outlives the switch, so
        // going to Register and back does not offer the reset as if it had never been used.
        QVERIFY(form.form()->forgotSent());
    }

    // The resend's cool-down on the fake clock and timers: offered at once, 300 after a
    // successful resend, 1 just before the end, offered again at 300 seconds.
    void resendCooldown()
    {
        FakeTimers timers;
        // Two clocks are under control here: the fake timers decide when a tick runs, and the
        // fixture's `now` decides what time it finds. Network answers still come through the real
        // event loop, which is why the QTRY waits work.
        Onboarding onboarding(std::make_shared<FakeAudioDeviceSystem>(), timers.factory());
        onboarding.setStatus(false, false);
        onboarding.model().continueFromPermissions();
        QTRY_COMPARE(onboarding.model().step(), OnboardingStep::verifyEmail);
        OnboardingAccountViewModel &form = onboarding.account();
        QCOMPARE(form.resendSecondsLeft(), 0);

        // A refused resend: the failure shows, no countdown starts.
        onboarding.cloud.service.script("POST", "/auth/resend-verification", testing::FakeReply::text(500, "no"));
        form.resend();
        QVERIFY(form.resendLoading());
        QTRY_VERIFY(!form.resendLoading());
        QCOMPARE(form.verifyError(), QStringLiteral("Failed to resend verification email"));
        // The cool-down is tied to a successful send, so after a failure the user may try again at
        // once.
        QCOMPARE(form.resendSecondsLeft(), 0);

        form.resend();
        QVERIFY(form.verifyError().isEmpty());
        QTRY_VERIFY(!form.resendLoading());
        QVERIFY(onboarding.auth().lastVerificationResendAt());
        // The start is read from the account manager instead of being assumed, because the moment
        // of the successful resend is recorded there. All times below are offsets from it.
        const QDateTime resentAt = *onboarding.auth().lastVerificationResendAt();
        onboarding.fixture.now = resentAt;
        // Lets one tick run with `now` set exactly to the moment of the resend. The result is 300
        // although the timer advanced by a second: the seconds left come from the clock, not from
        // counting ticks.
        timers.advance(std::chrono::seconds(1));
        QCOMPARE(form.resendSecondsLeft(), 300);
        QCOMPARE(form.resendCountdownText(), QStringLiteral("Resend in 300s"));
        form.resend(); // nothing while the cool-down runs
        // One refused and one successful resend; the call during the cool-down added no third.
        QCOMPARE(onboarding.cloud.service.requests("POST", "/auth/resend-verification").size(), 2);

        // 0.1 seconds remain of the 300, and the text says 1. The remainder is rounded up, so the
        // countdown does not show 0 while the resend is still blocked.
        onboarding.fixture.now = resentAt.addMSecs(299'900);
        timers.advance(std::chrono::seconds(1));
        QCOMPARE(form.resendCountdownText(), QStringLiteral("Resend in 1s"));
        // Exactly 300 seconds after the resend nothing is left, so the end of the cool-down
        // belongs to the time when resending is allowed.
        onboarding.fixture.now = resentAt.addSecs(300);
        timers.advance(std::chrono::seconds(1));
        QCOMPARE(form.resendSecondsLeft(), 0);
    }

    void approvalMailLink_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QString>("expectedEmailLine");
        QTest::newRow("signed in") << true << "Email: ada@example.com";
        // Without an account the line keeps its label and the space after it, so the user can fill
        // in the address in the mail program.
        QTest::newRow("no e-mail known") << false << "Email: ";
    }
    void approvalMailLink()
    {
        QFETCH(bool, signedIn);
        QFETCH(QString, expectedEmailLine);
        Onboarding onboarding;
        // Both rows start signed out, so the known address in the first one comes from the sign-in
        // made here.
        onboarding.cloud.signOut();
        if (signedIn) {
            onboarding.account().form()->setAuthEmail(email);
            onboarding.account().form()->setAuthPassword(password);
            onboarding.account().form()->submit();
            QTRY_VERIFY(!onboarding.account().form()->authLoading());
            QVERIFY(onboarding.auth().isAuthenticated());
        }
        const QUrl url = onboarding.account().approvalMailtoURL();
        QCOMPARE(url.scheme(), QStringLiteral("mailto"));
        QCOMPARE(url.path(), QStringLiteral("support@getvesk.com"));
        const QUrlQuery query(url);
        // Counting the items guards against a body that breaks apart: an unencoded delimiter in it
        // would show up as an extra item.
        QCOMPARE(query.queryItems(QUrl::FullyDecoded).size(), 2);
        QCOMPARE(query.queryItems(QUrl::FullyDecoded).at(0).first, QStringLiteral("subject"));
        QCOMPARE(query.queryItemValue("subject", QUrl::FullyDecoded), QStringLiteral("Vesk \u2014 request access"));
        // The expected text has real line breaks, so the comparison holds only if they survive the
        // encoding in the link and the full decoding here.
        QCOMPARE(query.queryItemValue("body", QUrl::FullyDecoded),
                 QStringLiteral("Hi Vesk team,\n\nPlease approve my account for access.\n\n") + expectedEmailLine
                     + QStringLiteral("\n\nThanks!"));

        onboarding.account().requestAccess();
        // The fake desktop records the link instead of opening a mail program. It must be the same
        // link the property gives, opened once.
        QCOMPARE(onboarding.fixture.desktop.openedUrls.size(), std::size_t{1});
        QCOMPARE(onboarding.fixture.desktop.openedUrls.front(), url);
    }

    // An address with the query's own delimiters adds no query item of its own.
    void approvalMailLinkEncodesTheAddress()
    {
        // Left unencoded, the `&` would start a second `subject` item and the `#` would begin the
        // URL's fragment and cut off the rest of the body, including its closing line.
        Onboarding onboarding;
        onboarding.cloud.service.addAccount(QStringLiteral("a&subject=x#y@example.com"), password);
        onboarding.cloud.signOut();
        OnboardingAccountViewModel &form = onboarding.account();
        form.form()->setAuthEmail(QStringLiteral("a&subject=x#y@example.com"));
        form.form()->setAuthPassword(password);
        form.form()->submit();
        QTRY_VERIFY(!form.form()->authLoading());
        const QUrlQuery query(form.approvalMailtoURL());
        QCOMPARE(query.queryItems().size(), 2);
        QVERIFY(query.queryItemValue("body", QUrl::FullyDecoded).contains(QStringLiteral("Email: a&subject=x#y@example.com\n")));
        // The same address in the step's message needs the other kind of escaping: there it is
        // placed in rich text, where `&` has to become `&amp;`.
        QVERIFY(form.verifyMessage().contains(QStringLiteral("a&amp;subject=x#y@example.com")));
    }

    void permissionsStepAndRelaunch()
    {
        Onboarding onboarding;
        onboarding.cloud.signOut();
        OnboardingViewModel &model = onboarding.model();
        // The flags are for the microphone, the screen and accessibility in that order, so only
        // the microphone is granted. The manager learns of a change through refresh().
        onboarding.backend->availability = {true, false, false};
        onboarding.permissions.refresh();
        QCOMPARE(model.microphone()->statusArea(), PermissionRowViewModel::StatusArea::GrantedMark);
        QCOMPARE(model.screen()->statusArea(), PermissionRowViewModel::StatusArea::GrantButton);
        QCOMPARE(model.accessibility()->description(),
                 QStringLiteral("Required for the dictation hotkey (hold Right Alt)."));
        // Accessibility is missing, but it has not been asked for in this run, and the offer needs
        // both.
        QVERIFY(!model.relaunchVisible());

        // Asked for in this run and still missing: "Open Settings" and the relaunch offer.
        QSignalSpy relaunchSpy(&model, &OnboardingViewModel::relaunchVisibleChanged);
        model.accessibility()->grant();
        QCOMPARE(model.accessibility()->statusArea(), PermissionRowViewModel::StatusArea::OpenSettingsButton);
        QVERIFY(model.relaunchVisible());
        // The request may touch both signals the view model listens to. One emission shows that
        // only the change of the visible value is announced.
        QCOMPARE(relaunchSpy.count(), 1);
        model.accessibility()->openSettings();
        QCOMPARE(onboarding.backend->openedSettings, std::vector{PermissionKind::accessibility});

        // The relaunch leaves onboarding unfinished; the next start goes on after the permissions.
        model.relaunch();
        // The fake backend merely counts the relaunch, so the process goes on and the settings
        // left for the next start can be inspected.
        QCOMPARE(onboarding.backend->relaunchCount, 1);
        QVERIFY(!onboarding.cloud.settings.onboardingDone());
        QVERIFY(onboarding.cloud.settings.onboardingResumesAfterPermissions());
        {
            // Plays the next start: a second onboarding on the same settings and account manager.
            // The first model stays alive and on its own step, and is used again below.
            testing::OnboardingFixture relaunched(onboarding.cloud.settings, onboarding.permissions, onboarding.auth(),
                                                  std::make_shared<FakeAudioDeviceSystem>());
            // Constructing the model does not resume anything; the flag is read when the screen
            // appears. With nobody signed in the move then needs no fetch and is done inside the
            // call.
            QCOMPARE(relaunched.model.step(), OnboardingStep::permissions);
            relaunched.model.appeared();
            QCOMPARE(relaunched.model.step(), OnboardingStep::auth);
            // Used up by the resume, so a later start without a relaunch would begin at the
            // permissions again.
            QVERIFY(!onboarding.cloud.settings.onboardingResumesAfterPermissions());
        }

        // Granted later: the offer goes.
        onboarding.backend->availability = {true, true, true};
        onboarding.permissions.refresh();
        QVERIFY(!model.relaunchVisible());
        // Shown once and hidden once. The refresh with everything granted adds a single emission.
        QCOMPARE(relaunchSpy.count(), 2);
        model.continueFromPermissions();
        QCOMPARE(model.step(), OnboardingStep::auth);
    }

    void relaunchOfASignedInUserResumesByTheAccount()
    {
        Onboarding onboarding;
        onboarding.setStatus(true, false);
        // Sets the flag directly, as relaunch() would have left it. appeared() then goes on by
        // itself instead of only refreshing, and since no fetch has confirmed the account, it
        // fetches before it chooses `awaitingApproval`.
        onboarding.cloud.settings.setOnboardingResumesAfterPermissions(true);
        onboarding.model().appeared();
        QTRY_COMPARE(onboarding.model().step(), OnboardingStep::awaitingApproval);
    }

    void hotkeyChoices()
    {
        Onboarding onboarding;
        OnboardingHotkeyViewModel &step = onboarding.hotkey();
        QCOMPARE(step.title(), QStringLiteral("Dictation Hotkey"));
        const QVariantList rows = step.hotkeys();
        // The position in this list is what selectHotkey takes, so the order of the names below is
        // part of the contract: 3 is Right Control and 4 is Fn.
        QCOMPARE(rows.size(), 7);
        const QStringList names{"Right Alt", "Left Alt", "Left Control", "Right Control", "Fn", "Right Super", "Right Shift"};
        const QStringList symbols{"Alt", "Alt", "Ctrl", "Ctrl", "fn", "Super", "Shift"};
        for (int i = 0; i < rows.size(); ++i) {
            QCOMPARE(rows.at(i).toMap().value("name").toString(), names.at(i));
            QCOMPARE(rows.at(i).toMap().value("symbol").toString(), symbols.at(i));
            // The first row is the preset choice. Comparing every row, not only the first, also
            // rules out a second one marked as selected.
            QCOMPARE(rows.at(i).toMap().value("selected").toBool(), i == 0);
        }
        QCOMPARE(step.statusText(), QStringLiteral("Hold Alt to test"));

        step.selectHotkey(3);
        QCOMPARE(onboarding.cloud.settings.dictationHotkey(), DictationHotkey::rightControl);
        QVERIFY(step.hotkeys().at(3).toMap().value("selected").toBool());
        // The status names the key by its symbol, so the left and right variants read the same:
        // "Ctrl" here stands for Right Control.
        QCOMPARE(step.statusText(), QStringLiteral("Hold Ctrl to test"));
        step.selectHotkey(4);
        // Fn can be chosen but not listened for; the status gives the reason in place of the
        // invitation to test. The choice is stored all the same, as the comparison after the next
        // call shows.
        QCOMPARE(step.statusText(), HotkeyMonitor::fnUnavailableError);
        // The seven rows have the indexes 0 to 6, so 7 is the first one past the end.
        step.selectHotkey(7); // out of range: nothing
        QCOMPARE(onboarding.cloud.settings.dictationHotkey(), DictationHotkey::fn);

        // The language is the dictation language, through the shared picker.
        const QVariantList languages = step.language()->entries();
        const int english = languageMenuIndex(onboarding.fixture.transcriber.languagesForPicker(), QStringLiteral("en"));
        // Guards the lookups below, which need a valid index.
        QVERIFY(english > 0);
        QCOMPARE(languages.at(english).toMap().value("code").toString(), QStringLiteral("en"));
        step.language()->select(english);
        QCOMPARE(onboarding.fixture.transcriber.selectedLanguage(), QStringLiteral("en"));
    }

    // The whole test on the tests' microphone and the fake service: held, listening, released,
    // the service's text; the stream carried the audio in the dictation language and the
    // recording file is gone.
    void hotkeyTestRecordsStreamsAndShowsTheText()
    {
        Onboarding onboarding(std::make_shared<PulseAudioDeviceSystem>());
        // The devices of the PulseAudio server are reported asynchronously. A press before one is
        // known would take the path without a microphone, which hotkeyTestWithoutMicrophone
        // covers.
        QTRY_VERIFY(onboarding.fixture.devices.deviceForCapture());
        onboarding.fixture.transcriber.selectLanguage(QStringLiteral("de"));
        // The transcript is padded with blanks and a tab on purpose: the result below has to be
        // the trimmed text.
        onboarding.cloud.service.setStreamFrames(
            {R"({"is_final":true,"channel":{"alternatives":[{"transcript":"  Hallo Welt\t"}]}})"});
        onboarding.model().continueFromPermissions();
        QTRY_COMPARE(onboarding.model().step(), OnboardingStep::hotkey);
        OnboardingHotkeyViewModel &step = onboarding.hotkey();
        const std::filesystem::path recordings = onboarding.fixture.folder.path() / "dictation";
        // The window is never shown; the events are sent straight to it, so the test needs no real
        // keyboard focus.
        QWindow window;

        sendKey(window, leftAlt, true); // another key than the hotkey
        QCOMPARE(step.testState(), TestState::Idle);
        sendKey(window, rightAlt, true, true); // an auto-repeat starts nothing
        QCOMPARE(step.testState(), TestState::Idle);

        testing::BackgroundPlayer mic("test_mic_feed", testing::sine(440, 0.3, 48000 * 3));
        sendKey(window, rightAlt, true);
        QCOMPARE(step.testState(), TestState::Pressed);
        QCOMPARE(step.statusText(), QStringLiteral("Listening\u2026"));
        // Long enough to pass the 0.3 s below which a recording leaves no file, and to stream more
        // than the half second of audio checked further down.
        QTest::qWait(800);
        QCOMPARE(filesIn(recordings), std::size_t{1});
        // An auto-repeat during the hold must neither restart nor end the test: there is one
        // stream in total, and the release right after it still counts.
        sendKey(window, rightAlt, true, true);
        sendKey(window, rightAlt, false);
        QCOMPARE(step.testState(), TestState::Transcribing);
        // The test stores nothing: the recording is gone once the key is up.
        QCOMPARE(filesIn(recordings), std::size_t{0});
        QCOMPARE(step.statusText(), QStringLiteral("Transcribing\u2026"));
        QCOMPARE(step.testSymbol(), QStringLiteral("ellipsis"));
        sendKey(window, rightAlt, true); // ignored while transcribing
        QCOMPARE(step.testState(), TestState::Transcribing);

        // The wait is generous because this part runs in real time, through the recorder, the
        // network and the fake service.
        QTRY_COMPARE_WITH_TIMEOUT(step.testState(), TestState::Result, 10000);
        QCOMPARE(step.statusText(), QStringLiteral("Hallo Welt"));
        QCOMPARE(filesIn(recordings), std::size_t{0});
        const QList<testing::RecordedRequest> streams = onboarding.cloud.service.requests("GET", "/v1/stream");
        QCOMPARE(streams.size(), 1);
        QVERIFY(streams.first().rawQuery.contains("language=de"));
        QCOMPARE(streams.first().header("Authorization").value_or(QByteArray()), "Bearer " + onboarding.cloud.token);
        const QList<QByteArray> messages = onboarding.cloud.service.streamMessages();
        QVERIFY(messages.size() > 2);
        // The stream ends with an empty message after the audio. The check for more than two
        // messages makes sure that audio went out in pieces before it.
        QCOMPARE(messages.back(), QByteArray());
        qsizetype audioBytes = 0;
        for (const QByteArray &message : messages)
            audioBytes += message.size();
        // By the comment's measure 16000 bytes are half a second, or 32000 bytes a second. The 800
        // ms hold gives about 25600, so the bound leaves room for a slow start of the microphone.
        QVERIFY2(audioBytes > 16000, qPrintable(QString::number(audioBytes))); // more than half a second

        // A new press clears the old text; a text of blanks only ends idle. A press shorter
        // than 0.3 s leaves no file, but the stream is still finished.
        onboarding.cloud.service.setStreamFrames({R"({"is_final":true,"channel":{"alternatives":[{"transcript":" \t "}]}})"});
        sendKey(window, rightAlt, true);
        QCOMPARE(step.testState(), TestState::Pressed);
        // Cleared by the press itself, before any new answer, so the old text does not stand next
        // to "Listening".
        QVERIFY(!step.testResult());
        sendKey(window, rightAlt, false);
        QTRY_COMPARE_WITH_TIMEOUT(step.testState(), TestState::Idle, 10000);
        // The second stream was opened although the key was released at once. A short press skips
        // the file but not the request.
        QCOMPARE(onboarding.cloud.service.requests("GET", "/v1/stream").size(), 2);
        QCOMPARE(filesIn(recordings), std::size_t{0});
    }

    // Another hotkey during a test tears it down: the recording stops and its file goes, the
    // stream is closed, the box is idle and listens for the new key.
    void anotherHotkeyTearsTheTestDown()
    {
        Onboarding onboarding(std::make_shared<PulseAudioDeviceSystem>());
        QTRY_VERIFY(onboarding.fixture.devices.deviceForCapture());
        onboarding.model().continueFromPermissions();
        QTRY_COMPARE(onboarding.model().step(), OnboardingStep::hotkey);
        OnboardingHotkeyViewModel &step = onboarding.hotkey();
        const std::filesystem::path recordings = onboarding.fixture.folder.path() / "dictation";
        QWindow window;

        sendKey(window, rightAlt, true);
        // Waits until the stream really reached the service; otherwise there would be no
        // connection whose closing could be checked.
        QTRY_COMPARE(onboarding.cloud.service.requests("GET", "/v1/stream").size(), 1);
        QTest::qWait(300);
        // Row 3 is Right Control. The comparisons that follow do not wait, so the teardown,
        // including the removal of the file, has to be finished inside this call.
        step.selectHotkey(3);
        QCOMPARE(step.testState(), TestState::Idle);
        QCOMPARE(filesIn(recordings), std::size_t{0});
        // 1001 is the WebSocket code for "going away": the stream is abandoned and does not end in
        // the normal way. The service sees it a little later, hence the wait.
        QTRY_COMPARE(onboarding.cloud.service.streamCloseCodes(), QList<int>{1001});
        sendKey(window, rightAlt, false); // the old key means nothing now
        QCOMPARE(step.testState(), TestState::Idle);

        sendKey(window, rightCtrl, true);
        QCOMPARE(step.testState(), TestState::Pressed);
        // "Get Started" during a test: onboarding ends and the test is torn down.
        QTest::qWait(400);
        onboarding.model().getStarted();
        // The second call must change nothing: `done_` is already set, so the callback has run
        // once.
        onboarding.model().getStarted();
        QCOMPARE(onboarding.fixture.doneCount, 1);
        QCOMPARE(filesIn(recordings), std::size_t{0});
        QTRY_COMPARE(onboarding.cloud.service.streamCloseCodes().size(), 2);
        sendKey(window, rightCtrl, false);
        // The release is not handled, so the state keeps the value it had when listening stopped.
        // The recording and the stream are gone regardless, as the two checks above show.
        QCOMPARE(step.testState(), TestState::Pressed); // nobody listens any more
    }

    // A stream that never connects: the test gives up after its time-out and returns to idle.
    void hotkeyTestTimesOut()
    {
        // With fake timers the time-out moves only through advance(). The real waits in between
        // let the recorder and the network work without using any of it up.
        FakeTimers timers;
        Onboarding onboarding(std::make_shared<PulseAudioDeviceSystem>(), timers.factory());
        QTRY_VERIFY(onboarding.fixture.devices.deviceForCapture());
        QTcpServer silent; // takes the connection and never answers it
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        onboarding.model().continueFromPermissions();
        QTRY_COMPARE(onboarding.model().step(), OnboardingStep::hotkey);
        // Switched only after the hotkey step is reached, because the fetch by "Continue" still
        // needs the service that answers. From here the stream goes to the silent server.
        onboarding.cloud.settings.setProxyBaseURL(QStringLiteral("http://127.0.0.1:%1").arg(silent.serverPort()));
        OnboardingHotkeyViewModel &step = onboarding.hotkey();
        QWindow window;

        sendKey(window, rightAlt, true);
        // Confirms that the stream tried to connect, so the time-out below ends a waiting
        // connection and not a test that never began.
        QTRY_VERIFY(silent.hasPendingConnections());
        QTest::qWait(400);
        sendKey(window, rightAlt, false);
        QCOMPARE(step.testState(), TestState::Transcribing);
        // Stops one millisecond short of the time-out, where the state must be unchanged; the next
        // millisecond ends the test. The pair pins the limit exactly.
        timers.advance(std::chrono::milliseconds(OnboardingHotkeyViewModel::testTimeout) - std::chrono::milliseconds(1));
        QCOMPARE(step.testState(), TestState::Transcribing);
        timers.advance(std::chrono::milliseconds(1));
        QCOMPARE(step.testState(), TestState::Idle);
        QVERIFY(!step.testResult());
        QTRY_COMPARE(filesIn(onboarding.fixture.folder.path() / "dictation"), std::size_t{0});
    }

    // The time-out runs from the press: a key held on and on ends the test unheard, with the
    // microphone closed, the file gone and the stream cancelled.
    void hotkeyTestTimesOutWhileHeld()
    {
        FakeTimers timers;
        Onboarding onboarding(std::make_shared<PulseAudioDeviceSystem>(), timers.factory());
        QTRY_VERIFY(onboarding.fixture.devices.deviceForCapture());
        // The service keeps the stream open, so the test cannot end through an answer and the
        // time-out alone is responsible.
        onboarding.cloud.service.setStreamNeverCloses(true);
        onboarding.model().continueFromPermissions();
        QTRY_COMPARE(onboarding.model().step(), OnboardingStep::hotkey);
        OnboardingHotkeyViewModel &step = onboarding.hotkey();
        const std::filesystem::path recordings = onboarding.fixture.folder.path() / "dictation";
        QWindow window;

        sendKey(window, rightAlt, true);
        QTRY_COMPARE(onboarding.cloud.service.requests("GET", "/v1/stream").size(), 1);
        QCOMPARE(filesIn(recordings), std::size_t{1});
        // The key is still down, so these milliseconds are counted from the press. Were the
        // time-out started by the release, the state would still be `Pressed` after the full time.
        timers.advance(std::chrono::milliseconds(OnboardingHotkeyViewModel::testTimeout) - std::chrono::milliseconds(1));
        QCOMPARE(step.testState(), TestState::Pressed);
        timers.advance(std::chrono::milliseconds(1));
        QCOMPARE(step.testState(), TestState::Idle);
        QVERIFY(!step.testResult());
        QCOMPARE(filesIn(recordings), std::size_t{0});
        QTRY_COMPARE(onboarding.cloud.service.streamCloseCodes().size(), 1);
        // The release that finally comes starts nothing.
        sendKey(window, rightAlt, false);
        QCOMPARE(step.testState(), TestState::Idle);
        // Gives a wrongly started stream time to reach the service; without the wait the count
        // could be right merely because it was taken too early.
        QTest::qWait(100);
        QCOMPARE(onboarding.cloud.service.requests("GET", "/v1/stream").size(), 1);
    }

    // Held while the focus goes to another application, whose window gets the release: the
    // test ends at once, unheard, and listens again when the focus is back.
    void focusLostWhileHeldEndsTheTest()
    {
        Onboarding onboarding(std::make_shared<PulseAudioDeviceSystem>());
        QTRY_VERIFY(onboarding.fixture.devices.deviceForCapture());
        onboarding.model().continueFromPermissions();
        QTRY_COMPARE(onboarding.model().step(), OnboardingStep::hotkey);
        OnboardingHotkeyViewModel &step = onboarding.hotkey();
        const std::filesystem::path recordings = onboarding.fixture.folder.path() / "dictation";
        QWindow window;

        // Losing the focus while the key is up does nothing.
        QFocusEvent focusOut(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
        // With no test running the state has to stay idle, which separates the loss of focus
        // itself from its effect on a held key.
        QCoreApplication::sendEvent(&window, &focusOut);
        QCOMPARE(step.testState(), TestState::Idle);

        sendKey(window, rightAlt, true);
        QTRY_COMPARE(onboarding.cloud.service.requests("GET", "/v1/stream").size(), 1);
        QCOMPARE(filesIn(recordings), std::size_t{1});
        // The window was never shown, so the application has no focus window. That is the
        // situation after another application took the focus, and the test makes sure of it before
        // sending the event.
        QVERIFY(!QGuiApplication::focusWindow());
        QCoreApplication::sendEvent(&window, &focusOut);
        QCOMPARE(step.testState(), TestState::Idle);
        QCOMPARE(filesIn(recordings), std::size_t{0});
        // The test that was cut short closes its stream too. Nothing may reopen it or change the
        // state during the short wait that follows.
        QTRY_COMPARE(onboarding.cloud.service.streamCloseCodes().size(), 1);
        QTest::qWait(100);
        QCOMPARE(step.testState(), TestState::Idle);

        // No release came in between, as in real use, where the other application's window
        // received it. The next press must still count as a new one.
        sendKey(window, rightAlt, true);
        QCOMPARE(step.testState(), TestState::Pressed);
        sendKey(window, rightAlt, false);
        QCOMPARE(step.testState(), TestState::Transcribing);
    }

    // While the test is on screen the global dictation answers no press of the same key;
    // after "Get Started" it does again.
    void globalDictationIsHeldDuringTheTest()
    {
        testing::DictationTestRig dictation;
        // Onboarding and dictation share the settings, the permissions and the account, as in one
        // running application, so both react to the same hotkey setting.
        testing::OnboardingFixture onboarding(dictation.account.settings, *dictation.permissions,
                                              *dictation.account.auth, std::make_shared<FakeAudioDeviceSystem>());
        QList<bool> told;
        // Does the application's part: it passes the held state on to the dictation controller and
        // records each call, so that the order and number of calls can be compared.
        onboarding.holdDictation = [&](bool held) {
            told << held;
            dictation.controller->setPressesSuspended(held);
        };
        QCOMPARE(dictation.controller->state().kind, DictationStateKind::idle);
        onboarding.model.continueFromPermissions();
        QTRY_COMPARE(onboarding.model.step(), OnboardingStep::hotkey);
        // Exactly one call: reaching the hotkey step suspends the presses, and the steps before it
        // tell the dictation nothing.
        QCOMPARE(told, QList<bool>{true});

        dictation.monitor->press();
        QCOMPARE(dictation.controller->state().kind, DictationStateKind::idle);
        QVERIFY(!dictation.controller->recorder().isRecording());
        // Completes the ignored press, so that the one after "Get Started" is a fresh press and
        // not the continuation of this one.
        dictation.monitor->release();

        onboarding.model.getStarted();
        // Ending onboarding switches the hotkey test off, and that is what gives the key back.
        // Without this call dictation would stay deaf for the rest of the run.
        QCOMPARE(told, (QList<bool>{true, false}));
        dictation.monitor->press();
        QCOMPARE(dictation.controller->state().kind, DictationStateKind::recording);
        dictation.speak();
        dictation.monitor->release();
        // Lets the dictation run to its end, so that nothing is still recording or transcribing
        // when the rig is destroyed.
        QTRY_COMPARE(dictation.controller->state().kind, DictationStateKind::idle);
    }

    // Without a microphone nothing is recorded or streamed; the release returns to idle.
    void hotkeyTestWithoutMicrophone()
    {
        // The default fake device system is used as it is, with no microphone added, unlike the
        // tests that wait for a PulseAudio device.
        Onboarding onboarding;
        onboarding.model().continueFromPermissions();
        QTRY_COMPARE(onboarding.model().step(), OnboardingStep::hotkey);
        OnboardingHotkeyViewModel &step = onboarding.hotkey();
        QWindow window;
        sendKey(window, rightAlt, true);
        QCOMPARE(step.testState(), TestState::Pressed);
        sendKey(window, rightAlt, false);
        // The state goes straight from `Pressed` to `Idle`. With no stream there is no text to
        // wait for, so `Transcribing` is skipped.
        QCOMPARE(step.testState(), TestState::Idle);
        // A stream request would arrive only after the event loop has run, so the count of 0 needs
        // this wait to mean anything.
        QTest::qWait(100);
        QCOMPARE(onboarding.cloud.service.requests("GET", "/v1/stream").size(), 0);
    }
};

// Provides the main function with the GUI application object that QWindow needs. The include below
// brings in the meta-object code of the class, which is required because Q_OBJECT stands in a
// source file and not in a header.
QTEST_MAIN(OnboardingTest)
#include "OnboardingViewModel_test.moc"
