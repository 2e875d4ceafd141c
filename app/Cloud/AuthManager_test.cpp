/*
 * Tests AuthManager from the outside, with a local fake service for the network and fake secret
 * stores for the keyring. Most tests script an answer, run an operation to its end through
 * outcome(), and compare its text, the requests the service saw and the account's one-line
 * summary(). The tables hold the answers of the endpoints one by one; the tests after them cover
 * overlapping refreshes, stale answers and a keyring that refuses or does not answer. Each test
 * starts from empty settings and a new set of objects made in init().
 */
#include <future>

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include "Cloud/AuthError.h"
#include "Cloud/AuthManager.h"
#include "Cloud/CloudReply.h"
#include "Cloud/FakeSecretStore.h"
#include "Cloud/StuckSecretStore.h"
#include "Log/Log.h"
#include "Models/JsonFields.h"
#include "Settings/AppSettings.h"
#include "testing/AppEnvironment.h"
#include "testing/FakeCloudService.h"
#include "testing/TaskWait.h"

using namespace vesk;
using testing::FakeCloudService;
using testing::FakeReply;
using testing::waitForTask;

namespace {

// init() registers this pair with the fake service, so signIn() succeeds without a scripted
// answer.
const QString email = QStringLiteral("ada@example.com");
const QString password = QStringLiteral("correct horse");
// Rows that end in a time-out wait this long, so it sets much of the running time; it must still
// leave ordinary local requests and the keyring's jobs enough room.
constexpr std::chrono::milliseconds shortTimeout{1000};

/// The outcome of an operation as a user would see it: "ok", or the shown error text with
/// the kind of failure in front.
QString outcome(QCoro::Task<> task)
{
    // Both exception types are caught here, so a table can state success and failure alike as one
    // string. Any other exception type escapes and fails the test.
    try {
        waitForTask(std::move(task));
        return QStringLiteral("ok");
    } catch (const AuthError &error) {
        return QStringLiteral("auth: ") + error.description();
    } catch (const cloud::ExchangeError &error) {
        switch (error.kind()) {
        // The parser's own words are left out, so rows do not depend on the JSON library's
        // messages.
        case cloud::ExchangeError::Kind::unreadableAnswer:
            return QStringLiteral("decoding");
        case cloud::ExchangeError::Kind::keyringUnavailable:
        case cloud::ExchangeError::Kind::keyringTimedOut:
            return QStringLiteral("keyring: ") + error.description();
        // The remaining kinds carry the network's text, which rows compare in full only for the
        // time-out.
        default:
            return QStringLiteral("transport: ") + QString::fromUtf8(error.what());
        }
    }
}

// "-" stands for an absent value, so that it cannot be mistaken for 0.
QString optionalText(const std::optional<qint64> &value)
{
    return value ? QString::number(*value) : QStringLiteral("-");
}

// Limit, used and remaining joined by slashes, as in 1800/120/1680. A lone "-" means no balance at
// all, while "-/-3/-" is a balance that states only its use.
QString balanceText(const std::optional<KindBalance> &balance)
{
    if (!balance)
        return QStringLiteral("-");
    return optionalText(balance->limitSeconds) + '/' + QString::number(balance->usedSeconds) + '/'
        + optionalText(balance->remainingSeconds);
}

// Three outcomes: "1", "0", and "-" when the service has not said.
QString flagText(const std::optional<bool> &flag)
{
    return flag ? QString::number(int(*flag)) : QStringLiteral("-");
}

/// Everything the account screens show, in one line that a table row can state.
QString summary(const AuthManager &auth)
{
    // arg() fills the lowest-numbered place left, so the calls below must stay in the order of the
    // numbers; the middle call fills %2 to %6 in one go.
    return QStringLiteral("auth=%1 rem=%2 dict=%3 file=%4 ver=%5 appr=%6 pend=%7 err=%8 loading=%9")
        .arg(int(auth.isAuthenticated()))
        .arg(optionalText(auth.remainingSeconds()), balanceText(auth.dictationBalance()),
             balanceText(auth.fileBalance()), flagText(auth.emailVerified()), flagText(auth.isApproved()))
        .arg(int(auth.pendingEmailVerification()))
        .arg(auth.accountError() ? '"' + *auth.accountError() + '"' : QStringLiteral("-"))
        .arg(int(auth.accountLoading()));
}

// A body that is not a JSON object gives an empty object, so the comparison in the test fails
// instead of crashing.
QJsonObject jsonOf(const QByteArray &body)
{
    return QJsonDocument::fromJson(body).object();
}

/// The longest time the event loop went without turning while `work` ran to its end.
template <typename T>
std::chrono::milliseconds longestStall(QCoro::Task<T> work, QString &outcomeText)
{
    // Restarted at each beat of the timer, so it measures the gap between two turns of the event
    // loop.
    QElapsedTimer sinceLastTurn;
    sinceLastTurn.start();
    qint64 longest = 0;
    QTimer beat;
    // The beat is due every 5 ms. When something blocks the thread, the beat comes late and the
    // gap shows the length of the block: a wait of 600 ms on this thread would show as about 600.
    QObject::connect(&beat, &QTimer::timeout, [&] { longest = std::max(longest, sinceLastTurn.restart()); });
    beat.start(5);
    outcomeText = outcome(std::move(work));
    return std::chrono::milliseconds(longest);
}

} // namespace

// The fixture shared by all tests. Qt Test calls initTestCase() once, and init() and cleanup()
// around each test and each table row, so no row sees what another left behind.
class AuthManagerTest : public QObject {
    Q_OBJECT

    FakeCloudService *service = nullptr;
    // The manager keeps only references to the network and the settings, so both must outlive it;
    // cleanup() deletes in that order.
    QNetworkAccessManager *network = nullptr;
    AppSettings *settings = nullptr;
    // Points into the store that auth owns. A test that builds its own manager leaves it dangling
    // and must keep its own pointer to the store if it needs one.
    FakeSecretStore *secrets = nullptr;
    AuthManager *auth = nullptr;
    // Registered with the log once for the whole run and emptied before each test.
    std::shared_ptr<log::MemorySink> logSink;

    // Builds a manager on an empty fake store. The raw pointer is taken before the store is moved
    // away, so a test can look into the store or make it fail.
    void makeAuth()
    {
        delete auth;
        auto store = std::make_unique<FakeSecretStore>();
        secrets = store.get();
        auth = new AuthManager(std::move(store), *settings, *network, QStringLiteral("9.9.9"), shortTimeout);
    }
    QString base() const { return service->baseURL(); }
    // Signs in with the usual account and then forgets the request, so a test's requests start
    // from its own first one. A failed comparison in here marks the test as failed but returns
    // only from this helper.
    void signIn()
    {
        QCOMPARE(outcome(auth->signIn(email, password, base())), QStringLiteral("ok"));
        service->clearRequests();
    }

private slots:
    void initTestCase()
    {
        testing::useAppTestSettings();
        logSink = std::make_shared<log::MemorySink>();
        log::addSink(logSink);
    }
    void init()
    {
        // Must come before makeAuth(), because the manager reads the stored e-mail in its
        // constructor; one left by an earlier test would make it start as signed in.
        QSettings().clear();
        logSink->clear();
        service = new FakeCloudService;
        QVERIFY(service->listen());
        service->addAccount(email, password);
        network = new QNetworkAccessManager;
        settings = new AppSettings;
        makeAuth();
    }
    void cleanup()
    {
        // The manager goes first, as it uses the settings and the network until its end.
        delete auth;
        // makeAuth() deletes whatever auth points to, so without this the next init() would delete
        // the same object twice.
        auth = nullptr;
        delete settings;
        delete network;
        delete service;
    }

    void startsFromTheStoredTokenAndEmail()
    {
        QVERIFY(!auth->isAuthenticated());
        QCOMPARE(auth->userEmail(), std::nullopt);

        // Set before the manager is built, which is when it is read.
        settings->setUserEmail(email);
        auto store = std::make_unique<FakeSecretStore>();
        store->save(QStringLiteral("stored-token"));
        delete auth;
        auth = new AuthManager(std::move(store), *settings, *network, QStringLiteral("9.9.9"), shortTimeout);
        // The event loop has not turned since the construction, so this comes from the stored
        // e-mail and not yet from the token.
        QVERIFY(auth->isAuthenticated());
        QCOMPARE(auth->userEmail(), std::optional(email));
        QCOMPARE(auth->lastVerificationResendAt(), std::nullopt);
        QVERIFY(!auth->pendingEmailVerification());
        // Building the manager from a stored account sends no request.
        QVERIFY(service->requests().isEmpty());
    }

    void credentialsAnswers_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("ending");
        QTest::addColumn<QString>("expected");

        const int complete = int(FakeReply::Ending::complete);
        // Login and registration share one code path, so both run through the same rows.
        for (const QByteArray &path : {QByteArray("/auth/login"), QByteArray("/auth/register")}) {
            // Puts the path in front of the row's name, because row names must differ between the
            // two rounds of the loop.
            const auto row = [&](const char *name) -> QTestData & {
                return QTest::addRow("%s %s", path.constData(), name);
            };
            // The unknown member "extra" must not disturb the decoding.
            row("200") << path << 200 << QByteArray(R"({"token":"tok-abc","extra":1})") << complete << "ok";
            row("401") << path << 401 << QByteArray("nope") << complete << "auth: Incorrect email or password";
            row("409") << path << 409 << QByteArray("taken") << complete << "auth: Email is already registered";
            row("500 text") << path << 500 << QByteArray("Database is down") << complete << "auth: Database is down";
            // An empty body is passed on as an empty text and does not become "HTTP 500"; that
            // text is for bodies that cannot be read.
            row("500 empty") << path << 500 << QByteArray() << complete << "auth: ";
            // The sign-in form's error line shows the service's text on one line.
            row("500 with line breaks and ESC") << path << 500 << QByteArray("Down\r\n\x1b[2Jnow") << complete
                                                << "auth: Down   [2Jnow";
            // These bytes cannot occur in UTF-8, so there is no text to show and the status stands
            // in for it.
            row("500 not UTF-8") << path << 500 << QByteArray("\xff\xfe") << complete << "auth: HTTP 500";
            row("200 without token") << path << 200 << QByteArray(R"({"jwt":"x"})") << complete << "decoding";
            row("200 empty body") << path << 200 << QByteArray() << complete << "decoding";
            row("200 not JSON") << path << 200 << QByteArray("<html>") << complete << "decoding";
            // The JSON is valid and its escapes decode to a real line break; the token is then
            // refused because of its control characters, hence "Invalid server response" and not
            // "decoding".
            row("200 token with a line break") << path << 200 << QByteArray(R"({"token":"a\r\nX-Evil: 1"})")
                                               << complete << "auth: Invalid server response";
            // Only the start is stated, since the rest of the message is the network layer's.
            row("dropped") << path << 200 << QByteArray() << int(FakeReply::Ending::dropBeforeAnswer)
                           << "transport";
            row("time-out") << path << 200 << QByteArray() << int(FakeReply::Ending::never)
                            << "transport: The request timed out.";
        }
    }
    void credentialsAnswers()
    {
        QFETCH(QByteArray, path);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(int, ending);
        QFETCH(QString, expected);
        FakeReply reply = FakeReply::text(status, body);
        reply.ending = FakeReply::Ending(ending);
        // The network layer sends a request again once when the connection closes unanswered.
        service->script("POST", path, reply, -1);
        // Created after the manager, so it counts only what the operation itself emits.
        QSignalSpy authenticated(auth, &AuthManager::isAuthenticatedChanged);

        const bool registering = path == "/auth/register";
        const QString result = outcome(registering ? auth->registerAccount(email, password, base())
                                                   : auth->signIn(email, password, base()));
        if (expected == QLatin1String("transport"))
            QVERIFY2(result.startsWith(expected), qPrintable(result));
        else
            QCOMPARE(result, expected);

        const auto requests = service->requests();
        QVERIFY(!requests.isEmpty());
        // The first request is the one examined, whatever may follow it.
        QCOMPARE(requests[0].method, QByteArray("POST"));
        QCOMPARE(requests[0].path, path);
        QCOMPARE(requests[0].header("X-App-Version"), std::optional<QByteArray>("9.9.9"));
        // Credentials go out without a token, as there is none to send yet.
        QCOMPARE(requests[0].header("Authorization"), std::nullopt);
        QCOMPARE(requests[0].header("Content-Type"), std::optional<QByteArray>("application/json"));
        const QJsonObject sent = jsonOf(requests[0].body);
        QCOMPARE(sent.size(), 2);
        QCOMPARE(sent.value("email").toString(), email);
        QCOMPARE(sent.value("password").toString(), password);

        if (expected == QLatin1String("ok")) {
            QVERIFY(auth->isAuthenticated());
            // Exactly one signal: the start's reading finds an empty store and leaves the state at
            // false, so only the sign-in changes it.
            QCOMPARE(authenticated.size(), 1);
            QCOMPARE(secrets->load(), std::optional<QString>("tok-abc"));
            QCOMPARE(auth->userEmail(), std::optional(email));
            QCOMPARE(QSettings().value("auth.userEmail").toString(), email);
            // Registration knows the address is unverified; a sign-in learns nothing about it and
            // leaves the value absent.
            QCOMPARE(auth->emailVerified(), registering ? std::optional(false) : std::nullopt);
            QCOMPARE(auth->pendingEmailVerification(), registering);
            QVERIFY(logSink->contains(registering ? "registered successfully" : "signed in successfully"));
        } else {
            QVERIFY(!auth->isAuthenticated());
            QCOMPARE(authenticated.size(), 0);
            // The store was not even asked to save: a failed exchange ends before storeToken().
            QCOMPARE(secrets->saves(), 0);
            QCOMPARE(auth->userEmail(), std::nullopt);
            QVERIFY(!QSettings().contains("auth.userEmail"));
            QCOMPARE(auth->emailVerified(), std::nullopt);
            QVERIFY(!auth->pendingEmailVerification());
        }
        // Holds for successes and failures alike: neither the token nor the password may reach the
        // log.
        for (const auto &entry : logSink->entries()) {
            QVERIFY(entry.message.find("tok-abc") == std::string::npos);
            QVERIFY(entry.message.find(password.toStdString()) == std::string::npos);
        }
    }

    // Against the service's own accounts: a second sign-in replaces the one stored token.
    void signInReplacesTheToken()
    {
        // The returned token is kept to tell the two accounts' tokens apart in the store later.
        const QByteArray other = service->addAccount(QStringLiteral("bob@example.com"), QStringLiteral("pw2"));
        signIn();
        QCOMPARE(secrets->load(), std::optional(QString::fromLatin1(service->tokenFor(email))));
        QCOMPARE(outcome(auth->signIn(QStringLiteral("bob@example.com"), QStringLiteral("pw2"), base())),
                 QStringLiteral("ok"));
        QCOMPARE(secrets->load(), std::optional(QString::fromLatin1(other)));
        QCOMPARE(auth->userEmail(), std::optional<QString>("bob@example.com"));
        // The address belongs to an existing account, so the service itself refuses it, without a
        // scripted answer.
        QCOMPARE(outcome(auth->registerAccount(email, password, base())),
                 QStringLiteral("auth: Email is already registered"));
    }

    void withoutSecretServiceSignInFailsAndStoresNothing()
    {
        // The exchange with the service succeeds; only the saving of the token fails, which must
        // fail the whole sign-in.
        secrets->available = false;
        QSignalSpy authenticated(auth, &AuthManager::isAuthenticatedChanged);
        const QString result = outcome(auth->signIn(email, password, base()));
        // Only the beginning is compared, as more text follows it.
        QVERIFY2(result.startsWith(QLatin1String("keyring: Could not save the sign-in in the system keyring")),
                 qPrintable(result));
        QVERIFY(!auth->isAuthenticated());
        QCOMPARE(authenticated.size(), 0);
        QCOMPARE(auth->userEmail(), std::nullopt);
        QVERIFY(!QSettings().contains("auth.userEmail"));
        // Registration stores its token the same way and must fail the same way, although the
        // service has made the account by then.
        QVERIFY(outcome(auth->registerAccount(QStringLiteral("new@example.com"), password, base()))
                    .startsWith(QLatin1String("keyring: Could not save")));
        QVERIFY(!auth->isAuthenticated());
    }

    // An unusable base address sends nothing, and every request says so: a reset or a resend
    // that went nowhere must not read as sent; the refresh shows it.
    void unusableBaseAddress_data()
    {
        QTest::addColumn<QString>("baseURL");
        QTest::newRow("empty") << QString();
        QTest::newRow("not a URL") << QStringLiteral("::::");
        // A well-formed address that is refused all the same: plain http would carry the password
        // and the token unencrypted to another machine.
        QTest::newRow("plain http to another host") << QStringLiteral("http://api.example.com");
        QTest::newRow("ws scheme") << QStringLiteral("ws://127.0.0.1:1");
    }
    void unusableBaseAddress()
    {
        QFETCH(QString, baseURL);
        // Signed in first, because resend and refresh return early without a token and would not
        // get as far as the address.
        signIn();
        QCOMPARE(outcome(auth->signIn(email, password, baseURL)), QStringLiteral("auth: Invalid proxy URL"));
        QCOMPARE(outcome(auth->registerAccount(email, password, baseURL)), QStringLiteral("auth: Invalid proxy URL"));
        QCOMPARE(outcome(auth->forgotPassword(email, baseURL)), QStringLiteral("auth: Invalid proxy URL"));
        QCOMPARE(outcome(auth->resendVerification(baseURL)), QStringLiteral("auth: Invalid proxy URL"));
        // The refresh does not throw, so its outcome is "ok" and the failure has to be read from
        // accountError().
        QCOMPARE(outcome(auth->refreshAccount(baseURL)), QStringLiteral("ok"));
        QCOMPARE(auth->accountError(), std::optional<QString>("Invalid proxy URL"));
        QVERIFY(!auth->accountLoading());
        // signIn() cleared the list, so a single request from any of the five calls would show
        // here.
        QVERIFY(service->requests().isEmpty());
    }

    void forgotPasswordAnswers_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("ending");
        QTest::addColumn<QString>("expected");
        const int complete = int(FakeReply::Ending::complete);
        QTest::newRow("200") << 200 << QByteArray("{}") << complete << "ok";
        QTest::newRow("204") << 204 << QByteArray() << complete << "ok";
        QTest::newRow("404") << 404 << QByteArray("No such account") << complete << "auth: No such account";
        QTest::newRow("500 empty") << 500 << QByteArray() << complete << "auth: ";
        // The byte c3 opens a two-byte character, but 28 is not a valid second byte, so the body
        // is not UTF-8 and the status is shown.
        QTest::newRow("500 not UTF-8") << 500 << QByteArray("\xc3\x28") << complete << "auth: HTTP 500";
        QTest::newRow("time-out") << 200 << QByteArray() << int(FakeReply::Ending::never)
                                  << "transport: The request timed out.";
    }
    void forgotPasswordAnswers()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(int, ending);
        QFETCH(QString, expected);
        // Signed in on purpose: the missing Authorization header below then shows that the token
        // is left out, not that there was none.
        signIn();
        FakeReply reply = FakeReply::text(status, body);
        reply.ending = FakeReply::Ending(ending);
        service->script("POST", "/auth/forgot-password", reply);
        // Taken before the call to show that a reset, answered or failed, changes nothing on the
        // account.
        const QString before = summary(*auth);

        QCOMPARE(outcome(auth->forgotPassword(email, base())), expected);
        // value(0) gives an empty request when none came, so the comparisons fail without reading
        // past the end of the list.
        const auto request = service->requests().value(0);
        QCOMPARE(request.path, QByteArray("/auth/forgot-password"));
        QCOMPARE(request.header("Authorization"), std::nullopt);
        QCOMPARE(request.header("X-App-Version"), std::nullopt);
        QCOMPARE(request.header("Content-Type"), std::optional<QByteArray>("application/json"));
        QCOMPARE(jsonOf(request.body), QJsonObject({{"email", email}}));
        QCOMPARE(summary(*auth), before);
    }

    void resendVerificationAnswers_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("expected");
        QTest::newRow("204") << 204 << "ok";
        // The endpoint answers 204; another success status is treated as a failure too.
        QTest::newRow("200") << 200 << "auth: Failed to resend verification email";
        QTest::newRow("401") << 401 << "auth: Failed to resend verification email";
        QTest::newRow("500") << 500 << "auth: Failed to resend verification email";
        // Status 0 is only this table's mark for "no answer at all"; the test body turns it into
        // an ending.
        QTest::newRow("time-out") << 0 << "transport: The request timed out.";
    }
    void resendVerificationAnswers()
    {
        QFETCH(int, status);
        QFETCH(QString, expected);
        // Still signed out here: the resend ends quietly and sends nothing.
        QCOMPARE(outcome(auth->resendVerification(base())), QStringLiteral("ok"));
        QVERIFY(service->requests().isEmpty());

        signIn();
        FakeReply reply = FakeReply::text(status, "body");
        if (status == 0)
            reply.ending = FakeReply::Ending::never;
        service->script("POST", "/auth/resend-verification", reply);
        const QDateTime before = QDateTime::currentDateTimeUtc();
        QCOMPARE(outcome(auth->resendVerification(base())), expected);
        const auto request = service->requests().value(0);
        // Unlike the credentials requests, this one carries the token and has neither a body nor a
        // content type.
        QCOMPARE(request.header("Authorization"), std::optional("Bearer " + service->tokenFor(email)));
        QCOMPARE(request.header("X-App-Version"), std::nullopt);
        QCOMPARE(request.header("Content-Type"), std::nullopt);
        QVERIFY(request.body.isEmpty());
        if (expected == QLatin1String("ok")) {
            // An empty optional compares as less than any value, so this also checks that the time
            // was set.
            QVERIFY(auth->lastVerificationResendAt() >= before);
            QVERIFY(logSink->contains("verification email resent"));
        } else {
            QCOMPARE(auth->lastVerificationResendAt(), std::nullopt);
        }
    }

    // Each row answers a refresh that follows one which filled every value from the service's
    // own account status.
    void refreshAnswers_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("ending");
        QTest::addColumn<QString>("expected");
        const int complete = int(FakeReply::Ending::complete);
        // The state after the first refresh, without its end. The numbers fit together:
        // 1800-120=1680 and 36000-600=35400, and the two remainders add up to 37080. Rows for
        // failed answers append only the error and the loading flag, which says that the values
        // survive.
        const QString filled = "auth=1 rem=37080 dict=1800/120/1680 file=36000/600/35400 ver=1 appr=1 pend=0 ";
        // What the account shows for an answer of another form: where it went wrong.
        const QString unreadable = cloud::ExchangeError::unreadable({}).description();
        // Only the top-level count is cleared by its absence; balances and flags stay.
        QTest::newRow("empty object") << 200 << QByteArray("{}") << complete
                                      << "auth=1 rem=- dict=1800/120/1680 file=36000/600/35400 ver=1 appr=1 pend=0 "
                                         "err=- loading=0";
        // The older spelling counts only when the other is absent, as the next row shows.
        QTest::newRow("snake case remaining") << 200 << QByteArray(R"({"remaining_seconds":600})") << complete
                                              << QString(filled).replace("rem=37080", "rem=600") + "err=- loading=0";
        QTest::newRow("camel case wins") << 200 << QByteArray(R"({"remaining_seconds":600,"remainingSeconds":7})")
                                         << complete
                                         << QString(filled).replace("rem=37080", "rem=7") + "err=- loading=0";
        // 60.0 has a fraction part of zero and is accepted as 60, whereas 12.5 further down is
        // refused.
        QTest::newRow("whole number written with a fraction") << 200 << QByteArray(R"({"remainingSeconds":60.0})")
                                                              << complete
                                                              << QString(filled).replace("rem=37080", "rem=60")
                + "err=- loading=0";
        QTest::newRow("flags") << 200 << QByteArray(R"({"emailVerified":false,"approved":false,"remainingSeconds":1})")
                               << complete
                               << "auth=1 rem=1 dict=1800/120/1680 file=36000/600/35400 ver=0 appr=0 pend=0 err=- "
                                  "loading=0";
        // Limits without kinds clear both balances, in contrast to the first row, where "limits"
        // is missing altogether.
        QTest::newRow("empty limits") << 200 << QByteArray(R"({"limits":{}})") << complete
                                      << "auth=1 rem=- dict=- file=- ver=1 appr=1 pend=0 err=- loading=0";
        // Fractions in a balance are cut: 90.7 gives 90 and 10.2 gives 10. The missing
        // "usedSeconds" counts as 0, and the missing "file" clears that balance.
        QTest::newRow("dictation limits only")
            << 200 << QByteArray(R"({"limits":{"dictation":{"limitSeconds":90.7,"remainingSeconds":10.2}}})")
            << complete << "auth=1 rem=- dict=90/0/10 file=- ver=1 appr=1 pend=0 err=- loading=0";
        // Cutting goes toward zero, so -3.9 becomes -3 and not -4.
        QTest::newRow("negative used") << 200 << QByteArray(R"({"limits":{"file":{"usedSeconds":-3.9}}})") << complete
                                       << "auth=1 rem=- dict=- file=-/-3/- ver=1 appr=1 pend=0 err=- loading=0";
        // The body also says "approved":false, yet appr=1 is expected: one bad member voids the
        // whole answer.
        QTest::newRow("fraction at the top")
            << 200 << QByteArray(R"({"remainingSeconds":12.5,"approved":false})") << complete
            << filled + "err=\"" + unreadable + "\"remainingSeconds\" is not an integer\" loading=0";
        // 1e300 is a finite number but far above 2^63, so it must be refused before the conversion
        // to an integer.
        QTest::newRow("balance beyond 64 bits")
            << 200 << QByteArray(R"({"limits":{"file":{"usedSeconds":1e300}}})") << complete
            << filled + "err=\"" + unreadable + "\"usedSeconds\" is out of range\" loading=0";
        QTest::newRow("limits not an object") << 200 << QByteArray(R"({"limits":[1]})") << complete
                                              << filled + "err=\"" + unreadable + "expected a JSON object\" loading=0";
        QTest::newRow("wrong type") << 200 << QByteArray(R"({"approved":"yes"})") << complete
                                    << filled + "err=\"" + unreadable + "\"approved\" is not a boolean\" loading=0";
        QTest::newRow("not JSON") << 200 << QByteArray("<html>") << complete << "decoding";
        QTest::newRow("403 text") << 403 << QByteArray("Account suspended") << complete
                                  << filled + "err=\"Account suspended\" loading=0";
        QTest::newRow("500 empty") << 500 << QByteArray() << complete << filled + "err=\"\" loading=0";
        QTest::newRow("500 not UTF-8") << 500 << QByteArray("\xff") << complete << filled + "err=\"HTTP 500\" loading=0";
        // The sign-out clears the count, the balances and the error, so the rejection itself is
        // not shown; verification and approval stay.
        QTest::newRow("401 signs out") << 401 << QByteArray("expired") << complete
                                       << "auth=0 rem=- dict=- file=- ver=1 appr=1 pend=0 err=- loading=0";
        QTest::newRow("time-out") << 200 << QByteArray() << int(FakeReply::Ending::never)
                                  << filled + "err=\"The request timed out.\" loading=0";
        // The body would set the count to 5, but the connection breaks within it, so none of it
        // may be applied.
        QTest::newRow("dropped mid-body") << 200 << QByteArray(R"({"remainingSeconds":5})")
                                          << int(FakeReply::Ending::dropMidBody) << "transport";
    }
    void refreshAnswers()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(int, ending);
        QFETCH(QString, expected);
        signIn();
        // No answer is scripted yet, so this refresh gets the service's own account status and
        // fills every value.
        QCOMPARE(outcome(auth->refreshAccount(base())), QStringLiteral("ok"));
        QCOMPARE(summary(*auth), QStringLiteral("auth=1 rem=37080 dict=1800/120/1680 file=36000/600/35400 ver=1 "
                                                "appr=1 pend=0 err=- loading=0"));
        FakeReply reply = FakeReply::text(status, body);
        reply.ending = FakeReply::Ending(ending);
        // Applies to the next refresh, the one under test.
        service->script("GET", "/account", reply);

        QCOMPARE(outcome(auth->refreshAccount(base())), QStringLiteral("ok"));
        const QString state = summary(*auth);
        if (expected == QLatin1String("decoding") || expected == QLatin1String("transport")) {
            // The message is the parser's or the network's; the rest stays.
            QVERIFY2(state.contains(QLatin1String("err=\"")) && state.startsWith(QLatin1String("auth=1 rem=37080")),
                     qPrintable(state));
        } else {
            QCOMPARE(state, expected);
        }
        // The last request, because the filling refresh sent one before it.
        const auto request = service->requests().last();
        QCOMPARE(request.method, QByteArray("GET"));
        QCOMPARE(request.header("Authorization"), std::optional("Bearer " + service->tokenFor(email)));
        QCOMPARE(request.header("Accept"), std::optional<QByteArray>("application/json"));
        QCOMPARE(request.header("X-App-Version"), std::nullopt);
        if (status == 401) {
            // The keyring's worker forgets it a moment later.
            QTRY_COMPARE(secrets->load(), std::nullopt);
            QVERIFY(logSink->contains("account fetch: token rejected, signing out"));
        }
    }

    void refreshWhileSignedOutSendsNothing()
    {
        // Checks more than the end state: the flag must not even go up and down again, which would
        // flicker on the screen.
        QSignalSpy loading(auth, &AuthManager::accountLoadingChanged);
        QCOMPARE(outcome(auth->refreshAccount(base())), QStringLiteral("ok"));
        QVERIFY(service->requests().isEmpty());
        QCOMPARE(loading.size(), 0);
        QCOMPARE(auth->accountError(), std::nullopt);
    }

    void verificationAfterRegistration()
    {
        QCOMPARE(outcome(auth->registerAccount(QStringLiteral("new@example.com"), password, base())),
                 QStringLiteral("ok"));
        QVERIFY(auth->pendingEmailVerification());
        // "false" is an answer, but it does not end the waiting; only the "true" scripted next
        // does.
        service->script("GET", "/account", FakeReply::json(200, R"({"emailVerified":false})"));
        waitForTask(auth->refreshAccount(base()));
        QVERIFY(auth->pendingEmailVerification());
        service->script("GET", "/account", FakeReply::json(200, R"({"emailVerified":true})"));
        waitForTask(auth->refreshAccount(base()));
        QVERIFY(!auth->pendingEmailVerification());
        QCOMPARE(auth->emailVerified(), std::optional(true));
    }

    // Balances notify at every assignment; the other values only when they change.
    void notifications()
    {
        // The spies are made after the sign-in and before the first refresh, which is the one that
        // changes the values.
        signIn();
        QSignalSpy remaining(auth, &AuthManager::remainingSecondsChanged);
        QSignalSpy dictation(auth, &AuthManager::dictationBalanceChanged);
        QSignalSpy approved(auth, &AuthManager::isApprovedChanged);
        waitForTask(auth->refreshAccount(base()));
        // The second refresh brings the same values: the count and the approval stay silent, while
        // the balance signals again.
        waitForTask(auth->refreshAccount(base()));
        QCOMPARE(remaining.size(), 1);
        QCOMPARE(approved.size(), 1);
        QCOMPARE(dictation.size(), 2);
    }

    void signOutKeepsVerificationAndApproval()
    {
        signIn();
        waitForTask(auth->refreshAccount(base()));
        // Returns at once; memory is already cleared on the next line, whereas the store is
        // emptied by the worker a little later, which is why that check below retries.
        auth->signOut();
        QCOMPARE(summary(*auth), QStringLiteral("auth=0 rem=- dict=- file=- ver=1 appr=1 pend=0 err=- loading=0"));
        QCOMPARE(auth->userEmail(), std::nullopt);
        QVERIFY(!QSettings().contains("auth.userEmail"));
        QCOMPARE(auth->loadFromKeychain(), std::nullopt);
        QTRY_COMPARE(secrets->load(), std::nullopt);
        QVERIFY(logSink->contains("signed out"));
        // The token is forgotten on this side only; the service is not told.
        QVERIFY(service->requests("POST", "/auth/logout").isEmpty());
    }

    // A slow refresh and a quick one overlap: the flag stays up until the slow one ends.
    void overlappingRefreshesKeepLoadingUntilTheLastEnds()
    {
        signIn();
        FakeReply slow = FakeReply::json(200, R"({"remainingSeconds":1})");
        // Long enough for the second refresh to start and end while this one is still waiting.
        slow.delay = std::chrono::milliseconds(150);
        service->script("GET", "/account", slow);
        service->script("GET", "/account", FakeReply::json(200, R"({"remainingSeconds":2})"));
        QSignalSpy loading(auth, &AuthManager::accountLoadingChanged);
        auto first = auth->refreshAccount(base());
        // The first request must have arrived before the second is sent, or the two scripted
        // answers could go to the wrong refreshes.
        QTRY_COMPARE(service->requests().size(), 1);
        auto second = auth->refreshAccount(base());
        QVERIFY(auth->accountLoading());
        waitForTask(std::move(second));
        QCOMPARE(auth->remainingSeconds(), std::optional<qint64>(2));
        // One of two refreshes has ended, so the count is at 1 and the flag must still be up.
        QVERIFY(auth->accountLoading());
        waitForTask(std::move(first));
        QVERIFY(!auth->accountLoading());
        // Both were sent with the same token, so the slow answer is still valid; arriving last, it
        // overwrites the 2.
        QCOMPARE(auth->remainingSeconds(), std::optional<qint64>(1));
        // Up once and down once: the second refresh neither raises the flag again nor lowers it
        // early.
        QCOMPARE(loading.size(), 2);
    }

    // An answer that arrives after the account it asked for was signed out changes nothing.
    void answerForASignedOutAccountIsDropped()
    {
        signIn();
        FakeReply late = FakeReply::json(200, R"({"remainingSeconds":99,"approved":true})");
        late.delay = std::chrono::milliseconds(150);
        service->script("GET", "/account", late);
        auto refresh = auth->refreshAccount(base());
        // Signs out only when the request is already out, so that its answer really comes back
        // late.
        QTRY_COMPARE(service->requests().size(), 1);
        auth->signOut();
        waitForTask(std::move(refresh));
        // No refresh was applied since the sign-in, so verification and approval are still
        // unknown; "approved":true from the late answer must not show. The loading flag is down
        // although the answer was dropped.
        QCOMPARE(summary(*auth), QStringLiteral("auth=0 rem=- dict=- file=- ver=- appr=- pend=0 err=- loading=0"));
    }

    // Rejections that come back together sign out once; a rejection of a token that a new
    // sign-in has replaced meanwhile signs nobody out.
    void rejectedTokenSignsOutOnce()
    {
        signIn();
        // The same rejection for two refreshes. The first to come back signs out and clears the
        // token; the second then finds another token than its own and is dropped.
        service->script("GET", "/account", FakeReply::text(401, "expired"), 2);
        QSignalSpy authenticated(auth, &AuthManager::isAuthenticatedChanged);
        auto first = auth->refreshAccount(base());
        auto second = auth->refreshAccount(base());
        waitForTask(std::move(first));
        waitForTask(std::move(second));
        QVERIFY(!auth->isAuthenticated());
        QCOMPARE(authenticated.size(), 1);
        int signOuts = 0;
        // The account's signal alone would not show a second sign-out, as the state would already
        // be false; the log entry is written each time.
        for (const auto &entry : logSink->entries())
            signOuts += entry.message == "signed out";
        QCOMPARE(signOuts, 1);

        signIn();
        FakeReply late = FakeReply::text(401, "expired");
        // The delay leaves time for the other sign-in to finish before the rejection arrives.
        late.delay = std::chrono::milliseconds(150);
        service->script("GET", "/account", late);
        auto stale = auth->refreshAccount(base());
        const QByteArray other = service->addAccount(QStringLiteral("carol@example.com"), QStringLiteral("pw3"));
        QCOMPARE(outcome(auth->signIn(QStringLiteral("carol@example.com"), QStringLiteral("pw3"), base())),
                 QStringLiteral("ok"));
        // The rejection was meant for the first account's token, which is no longer the one held.
        waitForTask(std::move(stale));
        QVERIFY(auth->isAuthenticated());
        QCOMPARE(secrets->load(), std::optional(QString::fromLatin1(other)));
    }

    // The service read the whole sign-in and closed without answering: it is not sent again
    // behind the user's back, and the sign-in fails as a transport error with nothing stored.
    void signInIsSentAtMostOnce()
    {
        // Without any body or status: the service takes the request and closes the connection. The
        // -1 below lets the script hold for further attempts too, so a repeated request would be
        // counted and not answered normally.
        FakeReply unanswered;
        unanswered.ending = FakeReply::Ending::dropBeforeAnswer;
        service->script("POST", "/auth/login", unanswered, -1);
        QVERIFY(outcome(auth->signIn(email, password, base())).startsWith(QLatin1String("transport: ")));
        QTest::qWait(200);  // a second attempt would arrive now
        QCOMPARE(service->requests("POST", "/auth/login").size(), 1);
        QVERIFY(!auth->isAuthenticated());
        // Nothing reached the store, as the exchange failed before the token existed.
        QCOMPARE(secrets->saves(), 0);
    }

    // Signing in again while the keyring refuses to store: the account signed in before stays
    // exactly as it was, token included, and the error says why.
    void failedSignInAgainKeepsTheAccount()
    {
        const QByteArray other = service->addAccount(QStringLiteral("bob@example.com"), QStringLiteral("pw2"));
        Q_UNUSED(other);
        signIn();
        // Kept for the comparisons below: the token in memory, the one in the store and the one
        // sent must all still be this one.
        const std::optional<QString> adaToken = auth->loadFromKeychain();
        QVERIFY(adaToken);
        // From here on the store refuses to save but can still be read, so the checks below can
        // look at what it holds.
        secrets->refusesWrites = true;
        QSignalSpy authenticated(auth, &AuthManager::isAuthenticatedChanged);
        QSignalSpy address(auth, &AuthManager::userEmailChanged);
        QVERIFY(outcome(auth->signIn(QStringLiteral("bob@example.com"), QStringLiteral("pw2"), base()))
                    .startsWith(QLatin1String("keyring: Could not save the sign-in in the system keyring")));
        QVERIFY(auth->isAuthenticated());
        QCOMPARE(auth->userEmail(), std::optional(email));
        QCOMPARE(QSettings().value("auth.userEmail").toString(), email);
        QCOMPARE(auth->loadFromKeychain(), adaToken);
        QCOMPARE(secrets->load(), adaToken);
        // Zero signals, not merely equal values at the end: a switch to the other account and back
        // would also pass the comparisons above.
        QCOMPARE(authenticated.size(), 0);
        QCOMPARE(address.size(), 0);
        // The requests still go out as Ada.
        waitForTask(auth->refreshAccount(base()));
        // The token that goes over the wire is what counts, since the stored one and the one in
        // memory could both be right and the request still wrong.
        QCOMPARE(service->requests("GET", "/account").last().header("Authorization"),
                 std::optional("Bearer " + adaToken->toUtf8()));
    }

    // A keyring that does not answer never holds the UI thread: the account is made at once,
    // requests wait for the token without stalling the event loop and give up with a clear
    // error; once the keyring answers, they go out with the token it gave.
    void stuckKeyringLeavesTheWindowResponsive()
    {
        // The stuck store waits for this promise, so the test decides when the keyring "answers".
        // It must be fulfilled before cleanup(), because deleting the manager waits for the
        // worker's jobs.
        std::promise<void> letGo;
        delete auth;
        settings->setUserEmail(email);
        QElapsedTimer construction;
        construction.start();
        auth = new AuthManager(
            std::make_unique<StuckSecretStore>(letGo.get_future().share(), QStringLiteral("stored-token")), *settings,
            *network, QStringLiteral("9.9.9"), std::chrono::milliseconds(600));
        // The store is stuck from the start, so a constructor that read it on this thread would
        // not come back at all.
        QVERIFY(construction.elapsed() < 100);
        QVERIFY(auth->isAuthenticated());  // as the stored e-mail says, until the keyring answers
        QVERIFY(!auth->tokenLoaded());

        QString resend;
        // The call itself takes about the 600 ms of the time-out; what must stay under 100 ms is
        // the longest gap in the event loop meanwhile.
        QVERIFY(longestStall(auth->resendVerification(base()), resend) < std::chrono::milliseconds(100));
        QCOMPARE(resend, QStringLiteral("keyring: The system keyring did not answer in time. Make sure it is running "
                                        "and unlocked, then try again."));
        QString refresh;
        QVERIFY(longestStall(auth->refreshAccount(base()), refresh) < std::chrono::milliseconds(100));
        // The same time-out that the resend throws is caught by the refresh and shown on the
        // account.
        QCOMPARE(refresh, QStringLiteral("ok"));
        QCOMPARE(auth->accountError(), std::optional(QStringLiteral("The system keyring did not answer in time. Make "
                                                                    "sure it is running and unlocked, then try again.")));
        // Both calls gave up before sending: a request without the token would be of no use.
        QVERIFY(service->requests().isEmpty());

        letGo.set_value();
        // The reading ends on the worker and its result reaches this thread through the event
        // loop, so the check has to retry.
        QTRY_VERIFY(auth->tokenLoaded());
        QCOMPARE(auth->loadFromKeychain(), std::optional<QString>("stored-token"));
        // The earlier time-outs are not final: the same call now goes through, with the token read
        // late.
        service->script("POST", "/auth/resend-verification", FakeReply{.status = 204});
        QCOMPARE(outcome(auth->resendVerification(base())), QStringLiteral("ok"));
        QCOMPARE(service->requests().last().header("Authorization"), std::optional<QByteArray>("Bearer stored-token"));
    }

    // A sign-in while the keyring has not even given the stored token: the write waits behind
    // the reading and the sign-in gives up after the request time-out with the keyring's text.
    // Once the keyring answers, the account is the stored one, and the write given up on is
    // followed by the stored token written back: memory and keyring agree.
    void signInBeforeTheKeyringAnswersKeepsTheStoredAccount()
    {
        std::promise<void> letGo;
        delete auth;
        settings->setUserEmail(QStringLiteral("stored@example.com"));
        auto store = std::make_unique<StuckSecretStore>(letGo.get_future().share(), QStringLiteral("stored-token"));
        // The manager takes over the store, so this pointer is good only as long as auth lives.
        StuckSecretStore *stuck = store.get();
        auth = new AuthManager(std::move(store), *settings, *network, QStringLiteral("9.9.9"),
                               std::chrono::milliseconds(600));
        // The service accepts the credentials; the save is queued behind the blocked reading and
        // cannot start within 600 ms.
        QCOMPARE(outcome(auth->signIn(email, password, base())),
                 "keyring: " + cloud::ExchangeError(cloud::ExchangeError::Kind::keyringTimedOut).description());
        QCOMPARE(auth->userEmail(), std::optional<QString>("stored@example.com"));

        letGo.set_value();
        // Two writes are expected in this order: the new token, whose save was given up on but
        // still runs, then the stored token put back behind it.
        QTRY_COMPARE(stuck->writes(), 2);
        // The read's answer reaches this thread as an event of its own, which may come after
        // the worker's writes are done.
        QTRY_VERIFY(auth->tokenLoaded());
        QCOMPARE(auth->loadFromKeychain(), std::optional<QString>("stored-token"));
        // The order of the two writes matters: reversed, the keyring would end with the token of a
        // sign-in that was reported as failed.
        QCOMPARE(stuck->heldToken(), std::optional<QString>("stored-token"));
        QVERIFY(logSink->contains("the keyring did not store the token in time; the token held before is written back"));
    }

    // A sign-out the keyring does not confirm: signed out at once, and the account's error says
    // the keyring did not answer; the removal still ends once it does.
    void unconfirmedSignOutSaysSo()
    {
        std::promise<void> letGo;
        delete auth;
        settings->setUserEmail(email);
        auto store = std::make_unique<StuckSecretStore>(letGo.get_future().share(), QStringLiteral("stored-token"));
        StuckSecretStore *stuck = store.get();
        auth = new AuthManager(std::move(store), *settings, *network, QStringLiteral("9.9.9"),
                               std::chrono::milliseconds(600));
        // Called before the stored token was read, so the removal is queued behind the reading
        // that is still blocked.
        auth->signOut();
        QVERIFY(!auth->isAuthenticated());
        // The time-out has not passed yet, so there is nothing to report at this moment.
        QCOMPARE(auth->accountError(), std::nullopt);
        QTRY_COMPARE(auth->accountError(),
                     std::optional(cloud::ExchangeError(cloud::ExchangeError::Kind::keyringTimedOut).description()));
        letGo.set_value();
        // The removal is the only write: a sign-out that timed out is not followed by a
        // write-back, since no token is what memory holds.
        QTRY_COMPARE(stuck->writes(), 1);
        QCOMPARE(stuck->heldToken(), std::nullopt);
        // The reading did find "stored-token", but the sign-out had already decided the token, so
        // the late result must not bring it back.
        QCOMPARE(auth->loadFromKeychain(), std::nullopt);
    }
};

// Runs the tests under a QCoreApplication, which gives them an event loop without needing a
// display. The moc include after it is required because the class with Q_OBJECT is defined in a
// source file.
QTEST_GUILESS_MAIN(AuthManagerTest)
#include "AuthManager_test.moc"
