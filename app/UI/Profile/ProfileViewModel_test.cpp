// The Profile page on the real account manager against the fake cloud service on loopback,
// with the countdown's timers and the wall clock in the test's hands.
#include <map>

#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include "Platform/FakeTimers.h"
#include "UI/Profile/ProfileViewModel.h"
#include "testing/CloudTestAccount.h"

using namespace vesk;
using testing::FakeReply;
using BalanceView = ProfileViewModel::BalanceView;
using AuthMode = SignInForm::Mode;

namespace {

const QString email = QStringLiteral("ada@example.com");
const QString password = QStringLiteral("correct horse");

QJsonObject balance(std::optional<qint64> remaining)
{
    QJsonObject body{{"limitSeconds", 3600}, {"usedSeconds", 60}};
    if (remaining)
        body.insert("remainingSeconds", *remaining);
    return body;
}

/// The account, signed in or out, and the page made on it.
struct Rig {
    testing::CloudTestAccount account;
    AuthManager &auth = *account.auth;
    testing::FakeCloudService &service = account.service;
    FakeTimers timers;
    QDateTime now = QDateTime::currentDateTimeUtc();
    std::unique_ptr<ProfileViewModel> page;

    explicit Rig(bool signedIn = true)
    {
        if (!signedIn)
            account.signOut();
    }

    ProfileViewModel &open()
    {
        page = std::make_unique<ProfileViewModel>(
            ProfileViewModel::Services{auth, account.settings, timers.factory(), [this] { return now; }});
        return *page;
    }

    /// Time passes on the wall clock and on the countdown's timers alike.
    void pass(std::chrono::milliseconds duration)
    {
        now = now.addMSecs(duration.count());
        timers.advance(duration);
    }

    int count(const QByteArray &method, const QByteArray &path) const
    {
        return int(service.requests(method, path).size());
    }

    /// Waits for every request of the page's actions and of the account fetches to end.
    bool settled() const
    {
        return !page->form()->authLoading() && !page->verifyChecking() && !page->resendLoading() && !auth.accountLoading();
    }

    void fillForm(const QString &address, const QString &secret)
    {
        page->form()->setAuthEmail(address);
        page->form()->setAuthPassword(secret);
    }
};

} // namespace

class ProfileViewModelTest : public QObject {
    Q_OBJECT

private slots:
    // What the balance section shows for each answer of the service, fetched when the page
    // comes on screen.
    void balances_data()
    {
        QTest::addColumn<QJsonObject>("status");
        QTest::addColumn<BalanceView>("view");
        QTest::addColumn<QString>("dictation");
        QTest::addColumn<QString>("files");
        QTest::addColumn<QString>("total");
        const auto limits = [](std::optional<qint64> dictation, std::optional<qint64> file) {
            return QJsonObject{{"dictation", balance(dictation)}, {"file", balance(file)}};
        };
        QTest::newRow("both, rounded half away from zero")
            << QJsonObject{{"remainingSeconds", 30}, {"limits", limits(90, 89)}} << BalanceView::Kinds
            << "2 min remaining" << "1 min remaining" << "1 min remaining";
        QTest::newRow("29 s and a negative balance")
            << QJsonObject{{"limits", limits(29, -90)}} << BalanceView::Kinds << "0 min remaining"
            << "-2 min remaining" << "\u2014";
        QTest::newRow("no remaining time is unlimited")
            << QJsonObject{{"remainingSeconds", 600}, {"limits", limits(std::nullopt, 36000)}} << BalanceView::Kinds
            << "Unlimited" << "600 min remaining" << "10 min remaining";
        QTest::newRow("one balance only: the total")
            << QJsonObject{{"remaining_seconds", 150}, {"limits", QJsonObject{{"dictation", balance(60)}}}}
            << BalanceView::Total << "1 min remaining" << "Unlimited" << "3 min remaining";
        QTest::newRow("nothing known: a dash")
            << QJsonObject{} << BalanceView::Total << "Unlimited" << "Unlimited" << "\u2014";
    }
    void balances()
    {
        QFETCH(QJsonObject, status);
        QFETCH(BalanceView, view);
        QFETCH(QString, dictation);
        QFETCH(QString, files);
        QFETCH(QString, total);
        Rig rig;
        rig.service.setAccountStatus(email, status);
        ProfileViewModel &page = rig.open();
        QVERIFY(page.accountLoading());
        QTRY_VERIFY(rig.settled());
        QCOMPARE(rig.count("GET", "/account"), 1);
        QCOMPARE(page.balanceView(), view);
        QCOMPARE(page.dictationBalanceText(), dictation);
        QCOMPARE(page.fileBalanceText(), files);
        QCOMPARE(page.totalBalanceText(), total);
        QCOMPARE(page.balanceError(), QString());
    }

    // A failed fetch shows its message in place of the balances until the next one succeeds.
    void failedFetchReplacesTheBalances()
    {
        Rig rig;
        ProfileViewModel &page = rig.open();
        QTRY_VERIFY(rig.settled());
        QCOMPARE(page.balanceView(), BalanceView::Kinds);
        QCOMPARE(page.dictationBalanceText(), QStringLiteral("28 min remaining"));

        rig.service.script("GET", "/account", FakeReply::text(503, "Service unavailable"));
        QSignalSpy changes(&page, &ProfileViewModel::accountChanged);
        page.refreshAccount();
        QVERIFY(page.accountLoading());
        QTRY_VERIFY(rig.settled());
        QCOMPARE(page.balanceView(), BalanceView::Error);
        QCOMPARE(page.balanceError(), QStringLiteral("Service unavailable"));
        QVERIFY(!changes.isEmpty());

        page.refreshAccount();
        QTRY_VERIFY(rig.settled());
        QCOMPARE(page.balanceView(), BalanceView::Kinds);
        QCOMPARE(page.balanceError(), QString());
    }

    void signInFromTheForm()
    {
        Rig rig(false);
        ProfileViewModel &page = rig.open();
        QVERIFY(!page.signedIn());
        QCOMPARE(rig.count("GET", "/account"), 0);
        QCOMPARE(page.form()->submitTitle(), QStringLiteral("Sign In"));

        // An empty field keeps the button disabled and Return inert.
        rig.fillForm(email, QString());
        QVERIFY(!page.form()->submitEnabled());
        page.form()->submit();
        rig.fillForm(QString(), password);
        QVERIFY(!page.form()->submitEnabled());
        page.form()->submit();
        QTest::qWait(50);
        QCOMPARE(rig.count("POST", "/auth/login"), 0);

        // A wrong password: the message, both fields kept, ready to try again.
        rig.fillForm(email, QStringLiteral("wrong"));
        QVERIFY(page.form()->submitEnabled());
        page.form()->submit();
        QVERIFY(page.form()->authLoading());
        QVERIFY(!page.form()->submitEnabled());
        QVERIFY(!page.form()->forgotEnabled());
        QTRY_VERIFY(!page.form()->authLoading());
        QCOMPARE(page.form()->authError(), QStringLiteral("Incorrect email or password"));
        QCOMPARE(page.form()->authPassword(), QStringLiteral("wrong"));
        QCOMPARE(page.form()->authEmail(), email);
        QVERIFY(!page.signedIn());

        // The right one: signed in, the password emptied, the address kept, the account fetched.
        QSignalSpy faces(&page, &ProfileViewModel::signedInChanged);
        page.form()->setAuthPassword(password);
        page.form()->submit();
        QCOMPARE(page.form()->authError(), QString());
        QTRY_VERIFY(page.signedIn());
        QTRY_VERIFY(rig.settled());
        QCOMPARE(faces.size(), 1);
        QCOMPARE(page.form()->authPassword(), QString());
        QCOMPARE(page.form()->authEmail(), email);
        QCOMPARE(page.userEmail(), email);
        QCOMPARE(rig.count("GET", "/account"), 1);
        QCOMPARE(page.balanceView(), BalanceView::Kinds);
        const testing::RecordedRequest login = rig.service.requests("POST", "/auth/login").last();
        QCOMPARE(login.header("X-App-Version"), std::optional<QByteArray>("9.9.9"));

        // "Sign Out": the form again, the address still in its field.
        page.signOut();
        QVERIFY(!page.signedIn());
        QCOMPARE(faces.size(), 2);
        QCOMPARE(page.form()->authEmail(), email);
        QCOMPARE(page.form()->authPassword(), QString());
        QCOMPARE(page.userEmail(), QString());
    }

    // Return in the password field while a sign-in runs starts no second one.
    void returnDuringASignInSendsNothingMore()
    {
        Rig rig(false);
        ProfileViewModel &page = rig.open();
        FakeReply slow = FakeReply::text(401, "Invalid credentials");
        slow.delay = std::chrono::milliseconds(300);
        rig.service.script("POST", "/auth/login", slow);
        rig.fillForm(email, password);
        page.form()->submit();
        page.form()->submit();
        // The fields stay editable; the running request keeps the values it started with.
        page.form()->setAuthPassword(QStringLiteral("typed meanwhile"));
        page.form()->submit();
        page.form()->sendForgotPassword();
        QTRY_VERIFY(!page.form()->authLoading());
        QCOMPARE(rig.count("POST", "/auth/login"), 1);
        QCOMPARE(rig.count("POST", "/auth/forgot-password"), 0);
        QCOMPARE(page.form()->authError(), QStringLiteral("Incorrect email or password"));
        QCOMPARE(page.form()->authPassword(), QStringLiteral("typed meanwhile"));
    }

    // The address and password go as typed: spaces alone are an address too.
    void fieldsAreSentAsTyped()
    {
        Rig rig(false);
        ProfileViewModel &page = rig.open();
        rig.fillForm(QStringLiteral("   "), QStringLiteral(" x "));
        QVERIFY(page.form()->submitEnabled());
        page.form()->submit();
        QTRY_VERIFY(!page.form()->authLoading());
        const QJsonObject body =
            QJsonDocument::fromJson(rig.service.requests("POST", "/auth/login").value(0).body).object();
        QCOMPARE(body, QJsonObject({{"email", "   "}, {"password", " x "}}));
        QCOMPARE(page.form()->authError(), QStringLiteral("Incorrect email or password"));
    }

    // A new account is signed in with the banner shown at once; a taken address says so.
    void registration()
    {
        Rig rig(false);
        ProfileViewModel &page = rig.open();
        page.form()->setAuthMode(AuthMode::Register);
        QCOMPARE(page.form()->submitTitle(), QStringLiteral("Create Account"));
        QVERIFY(!page.form()->forgotRowVisible());

        rig.fillForm(email, password);
        page.form()->submit();
        QTRY_VERIFY(!page.form()->authLoading());
        QCOMPARE(page.form()->authError(), QStringLiteral("Email is already registered"));
        QCOMPARE(page.form()->authPassword(), password);

        const QString newcomer = QStringLiteral("new@example.com");
        // The banner comes with the registration, before the fetch has answered (a poll
        // could come too late on a busy machine to see that).
        bool bannerShown = false;
        bool fetchingWhenShown = false;
        QObject::connect(&page, &ProfileViewModel::accountChanged, &page, [&] {
            if (!bannerShown && page.signedIn() && page.showsVerifyBanner()) {
                bannerShown = true;
                fetchingWhenShown = rig.auth.accountLoading();
            }
        });
        page.form()->setAuthEmail(newcomer);
        page.form()->submit();
        QTRY_VERIFY(page.signedIn());
        QVERIFY(bannerShown);
        QVERIFY(fetchingWhenShown);
        QCOMPARE(page.resendCooldown(), 0);
        QTRY_VERIFY(rig.settled());
        QVERIFY(page.showsVerifyBanner());
        QCOMPARE(page.userEmail(), newcomer);
        QCOMPARE(page.form()->authPassword(), QString());
    }

    // Switching modes keeps the fields, the error line and the reset row's state.
    void modeSwitchKeepsTheForm()
    {
        Rig rig(false);
        ProfileViewModel &page = rig.open();
        rig.fillForm(email, QStringLiteral("wrong"));
        page.form()->submit();
        QTRY_VERIFY(!page.form()->authLoading());
        page.form()->sendForgotPassword();
        QTRY_VERIFY(page.form()->forgotSent());
        const QString error = page.form()->authError();

        page.form()->setAuthMode(AuthMode::Register);
        QCOMPARE(page.form()->authMode(), AuthMode::Register);
        QVERIFY(!page.form()->forgotRowVisible());
        page.form()->setAuthMode(AuthMode::SignIn);
        QVERIFY(page.form()->forgotRowVisible());
        QVERIFY(page.form()->forgotSent());
        QCOMPARE(page.form()->authEmail(), email);
        QCOMPARE(page.form()->authPassword(), QStringLiteral("wrong"));
        QCOMPARE(page.form()->authError(), error);
    }

    // The reset mail: the confirmation only when the service took the request; a refusal or a
    // lost request is shown and the link stays.
    void forgotPassword_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("ending");
        QTest::addColumn<QString>("error");
        const int complete = int(FakeReply::Ending::complete);
        QTest::newRow("accepted") << 200 << complete << QString();
        QTest::newRow("refused") << 500 << complete << QStringLiteral("Mail is down");
        QTest::newRow("connection lost") << 200 << int(FakeReply::Ending::dropBeforeAnswer) << QStringLiteral("*");
    }
    void forgotPassword()
    {
        QFETCH(int, status);
        QFETCH(int, ending);
        QFETCH(QString, error);
        Rig rig(false);
        ProfileViewModel &page = rig.open();
        QVERIFY(!page.form()->forgotEnabled());
        page.form()->setAuthEmail(email);
        QVERIFY(page.form()->forgotEnabled());
        FakeReply reply = FakeReply::text(status, "Mail is down");
        reply.ending = FakeReply::Ending(ending);
        // Every time: the network layer sends a request again once when the connection drops.
        rig.service.script("POST", "/auth/forgot-password", reply, -1);

        page.form()->sendForgotPassword();
        QVERIFY(page.form()->authLoading());
        QVERIFY(!page.form()->forgotEnabled());
        QTRY_VERIFY(!page.form()->authLoading());
        QVERIFY(rig.count("POST", "/auth/forgot-password") >= 1);
        if (error.isEmpty()) {
            QVERIFY(page.form()->forgotSent());
            QCOMPARE(page.form()->authError(), QString());
            // Once per visit.
            page.form()->sendForgotPassword();
            QTest::qWait(50);
            QCOMPARE(rig.count("POST", "/auth/forgot-password"), 1);
        } else {
            QVERIFY(!page.form()->forgotSent());
            QVERIFY(!page.form()->authError().isEmpty());
            if (error != QLatin1String("*"))
                QCOMPARE(page.form()->authError(), error);
            QVERIFY(page.form()->forgotEnabled());
        }

        // The next visit starts afresh.
        rig.open();
        QVERIFY(!rig.page->form()->forgotSent());
        QCOMPARE(rig.page->form()->authEmail(), QString());
    }

    // A reset that could not be sent at all (the server address is unusable) is no "check your
    // email".
    void forgotPasswordWithAnUnusableAddress()
    {
        Rig rig(false);
        rig.account.settings.setProxyBaseURL(QStringLiteral("http://api.example.com"));
        ProfileViewModel &page = rig.open();
        page.form()->setAuthEmail(email);
        page.form()->sendForgotPassword();
        QTRY_VERIFY(!page.form()->authLoading());
        QVERIFY(!page.form()->forgotSent());
        QCOMPARE(page.form()->authError(), QStringLiteral("Invalid proxy URL"));
        QCOMPARE(rig.count("POST", "/auth/forgot-password"), 0);
    }

    // "Resend" waits 300 seconds after each successful resend, counted on the wall clock; the
    // countdown ticks once a second and stops when the wait is over.
    void resendCountdown()
    {
        Rig rig;
        rig.service.setAccountStatus(email, QJsonObject{{"emailVerified", false}});
        ProfileViewModel &page = rig.open();
        QTRY_VERIFY(rig.settled());
        QVERIFY(page.showsVerifyBanner());
        QCOMPARE(page.resendCooldown(), 0);
        QCOMPARE(page.resendCountdownText(), QString());
        QCOMPARE(rig.timers.activeCount(), 0u);

        page.resendVerification();
        QVERIFY(page.resendLoading());
        QTRY_VERIFY(!page.resendLoading());
        QCOMPARE(rig.count("POST", "/auth/resend-verification"), 1);
        QCOMPARE(page.resendError(), QString());
        QCOMPARE(page.resendCooldown(), 300);
        QCOMPARE(page.resendCountdownText(), QStringLiteral("300s"));
        QCOMPARE(rig.timers.activeCount(), 1u);

        // The button is not offered while the wait runs.
        page.resendVerification();
        QTest::qWait(50);
        QCOMPARE(rig.count("POST", "/auth/resend-verification"), 1);

        rig.now = *rig.auth.lastVerificationResendAt();
        rig.pass(std::chrono::milliseconds(13'000));
        QCOMPARE(page.resendCountdownText(), QStringLiteral("287s"));
        rig.pass(std::chrono::milliseconds(286'900));
        QCOMPARE(page.resendCountdownText(), QStringLiteral("1s"));
        rig.pass(std::chrono::milliseconds(100));
        QCOMPARE(page.resendCooldown(), 0);
        QCOMPARE(page.resendCountdownText(), QString());
        QCOMPARE(rig.timers.activeCount(), 0u);

        // The wait lives in the account, not the page; a clock set back lengthens it.
        rig.now = QDateTime::currentDateTimeUtc();
        page.resendVerification();
        QTRY_VERIFY(!page.resendLoading());
        rig.now = rig.auth.lastVerificationResendAt()->addSecs(-10);
        rig.timers.advance(std::chrono::milliseconds(1000));
        QCOMPARE(page.resendCountdownText(), QStringLiteral("310s"));
        rig.open();
        QCOMPARE(rig.page->resendCountdownText(), QStringLiteral("310s"));
        QCOMPARE(rig.timers.activeCount(), 1u);
    }

    // A failed resend is shown and starts no wait; the button is offered again at once.
    void failedResend_data()
    {
        QTest::addColumn<int>("ending");
        QTest::addColumn<QString>("error");
        QTest::newRow("refused") << int(FakeReply::Ending::complete)
                                 << QStringLiteral("Failed to resend verification email");
        QTest::newRow("connection lost") << int(FakeReply::Ending::dropBeforeAnswer) << QString();
    }
    void failedResend()
    {
        QFETCH(int, ending);
        QFETCH(QString, error);
        Rig rig;
        rig.service.setAccountStatus(email, QJsonObject{{"emailVerified", false}});
        ProfileViewModel &page = rig.open();
        QTRY_VERIFY(rig.settled());
        FakeReply reply = FakeReply::text(429, "Too many requests");
        reply.ending = FakeReply::Ending(ending);
        rig.service.script("POST", "/auth/resend-verification", reply, -1);

        page.resendVerification();
        QTRY_VERIFY(!page.resendLoading());
        QVERIFY(!page.resendError().isEmpty());
        if (!error.isEmpty())
            QCOMPARE(page.resendError(), error);
        QCOMPARE(page.resendCooldown(), 0);
        QCOMPARE(rig.auth.lastVerificationResendAt(), std::nullopt);

        // Trying again clears the message; this time it goes through.
        rig.service.clearScripts();
        page.resendVerification();
        QCOMPARE(page.resendError(), QString());
        QTRY_VERIFY(!page.resendLoading());
        QCOMPARE(page.resendCooldown(), 300);
    }

    // Whatever stops a request of the page, its busy flags come down and the failure is shown:
    // the check of the verification waits on the account's refresh, which never fails, so the
    // refresh must end on every path too.
    void everyFailureLeavesThePageIdle_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("shown");
        for (const char *action : {"sign in", "forgot password", "resend", "check verification"}) {
            for (const char *failure : {"connection lost", "9 MiB answer", "cut body", "broken JSON"}) {
                QString shown = QStringLiteral("an error");
                if (QLatin1String(action) == QLatin1String("forgot password") && QLatin1String(failure) == QLatin1String("broken JSON"))
                    shown = QStringLiteral("the confirmation");  // the answer's body is not read
                else if (QLatin1String(action) == QLatin1String("resend") && QLatin1String(failure) == QLatin1String("broken JSON"))
                    shown = QStringLiteral("Failed to resend verification email");
                QTest::addRow("%s, %s", action, failure) << QString::fromLatin1(action) << QString::fromLatin1(failure) << shown;
            }
        }
    }
    void everyFailureLeavesThePageIdle()
    {
        QFETCH(QString, action);
        QFETCH(QString, failure);
        QFETCH(QString, shown);
        const bool signedIn = action == QLatin1String("resend") || action == QLatin1String("check verification");
        Rig rig(signedIn);
        rig.service.setAccountStatus(email, QJsonObject{{"emailVerified", false}});
        ProfileViewModel &page = rig.open();
        QTRY_VERIFY(rig.settled());

        FakeReply reply = FakeReply::json(200, R"({"token":"t0k3n","remainingSeconds":60,"padding":"0123456789"})");
        if (failure == QLatin1String("connection lost"))
            reply.ending = FakeReply::Ending::dropBeforeAnswer;
        else if (failure == QLatin1String("9 MiB answer"))
            reply.body = "{\"padding\":\"" + QByteArray(9 * 1024 * 1024, 'x') + "\"}";
        else if (failure == QLatin1String("cut body"))
            reply.ending = FakeReply::Ending::dropMidBody;
        else
            reply.body = R"({"token":)";
        const std::map<QString, std::pair<QByteArray, QByteArray>> endpoints{
            {"sign in", {"POST", "/auth/login"}},
            {"forgot password", {"POST", "/auth/forgot-password"}},
            {"resend", {"POST", "/auth/resend-verification"}},
            {"check verification", {"GET", "/account"}},
        };
        const auto &[method, path] = endpoints.at(action);
        rig.service.script(method, path, reply, -1);

        rig.fillForm(email, password);
        QString error;
        if (action == QLatin1String("sign in")) {
            page.form()->submit();
            QTRY_VERIFY(rig.settled());
            error = page.form()->authError();
        } else if (action == QLatin1String("forgot password")) {
            page.form()->sendForgotPassword();
            QTRY_VERIFY(rig.settled());
            error = page.form()->forgotSent() ? QStringLiteral("the confirmation") : page.form()->authError();
        } else if (action == QLatin1String("resend")) {
            page.resendVerification();
            QTRY_VERIFY(rig.settled());
            error = page.resendError();
        } else {
            page.recheckVerification();
            QTRY_VERIFY(rig.settled());
            QCOMPARE(page.balanceView(), BalanceView::Error);
            error = page.balanceError();
        }
        QVERIFY(!error.isEmpty());
        if (shown != QLatin1String("an error"))
            QCOMPARE(error, shown);
        else
            QVERIFY2(error != QLatin1String("the confirmation"), qPrintable(error));
    }

    // "I've verified my email" fetches the account: a verified address takes the banner away;
    // a failed fetch is shown as a failure, never as a verdict on the address.
    void recheck()
    {
        Rig rig;
        rig.service.setAccountStatus(email, QJsonObject{{"emailVerified", false}});
        ProfileViewModel &page = rig.open();
        QTRY_VERIFY(rig.settled());
        QVERIFY(page.showsVerifyBanner());

        FakeReply lost;
        lost.ending = FakeReply::Ending::dropBeforeAnswer;
        rig.service.script("GET", "/account", lost, -1);
        page.recheckVerification();
        QVERIFY(page.verifyChecking());
        QTRY_VERIFY(rig.settled());
        QVERIFY(page.showsVerifyBanner());
        QCOMPARE(page.balanceView(), BalanceView::Error);
        QVERIFY(!page.balanceError().isEmpty());
        rig.service.clearScripts();
        rig.service.clearRequests();

        // Still unverified: the banner stays, nothing else is said.
        page.recheckVerification();
        QTRY_VERIFY(rig.settled());
        QVERIFY(page.showsVerifyBanner());
        QCOMPARE(page.balanceError(), QString());

        rig.service.setAccountStatus(email, QJsonObject{{"emailVerified", true}});
        page.recheckVerification();
        page.recheckVerification();
        QTRY_VERIFY(rig.settled());
        QCOMPARE(rig.count("GET", "/account"), 2);
        QVERIFY(!page.showsVerifyBanner());
    }

    // Not yet known (nothing fetched, or the service does not say): no banner.
    void bannerOnlyWhenReportedUnverified()
    {
        Rig rig;
        rig.service.setAccountStatus(email, QJsonObject{{"remainingSeconds", 60}});
        ProfileViewModel &page = rig.open();
        QVERIFY(!page.showsVerifyBanner());
        QTRY_VERIFY(rig.settled());
        QVERIFY(!page.showsVerifyBanner());
    }

    // A rejected token on any fetch of the page signs out and brings the form back.
    void rejectedTokenShowsTheForm()
    {
        Rig rig;
        rig.service.script("GET", "/account", FakeReply::text(401, "Unauthorized"));
        ProfileViewModel &page = rig.open();
        QVERIFY(page.signedIn());
        QTRY_VERIFY(!page.signedIn());
        QTRY_VERIFY(rig.settled());
        QVERIFY(!rig.auth.isAuthenticated());
        QCOMPARE(page.balanceView(), BalanceView::Total);
    }

    // The page may go while its request runs: the request ends, the account keeps its effect.
    void pageGoneWhileARequestRuns()
    {
        Rig rig(false);
        ProfileViewModel &page = rig.open();
        FakeReply slow = FakeReply::json(200, "{\"token\":\"" + rig.account.token + "\"}");
        slow.delay = std::chrono::milliseconds(200);
        rig.service.script("POST", "/auth/login", slow);
        rig.fillForm(email, password);
        page.form()->submit();
        QPointer<ProfileViewModel> gone(rig.page.get());
        rig.page.reset();
        QVERIFY(!gone);
        QTRY_VERIFY(rig.auth.isAuthenticated());
        QCOMPARE(rig.auth.userEmail(), std::optional(email));
    }
};

QTEST_MAIN(ProfileViewModelTest)
#include "ProfileViewModel_test.moc"
