/*
 * Runs the account operations as coroutines on the UI thread and the secret store on a single
 * worker thread. A sign-in posts the credentials, stores the token it gets, and only then changes
 * memory, signals and settings, so a failure on the way leaves the account alone. A refresh
 * remembers the token it was sent with and applies the answer only while that token is still held.
 * Coroutines that touch members after a wait guard them with a QPointer, because the manager can
 * be destroyed meanwhile.
 */
#include "Cloud/AuthManager.h"

#include <QFutureWatcher>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorosignal.h>

#include "Cloud/AuthError.h"
#include "Cloud/CloudJson.h"
#include "Cloud/CloudReply.h"
#include "Log/Log.h"
#include "Models/JsonFields.h"
#include "Settings/AppSettings.h"

namespace vesk {
namespace {

QByteArray credentialsBody(const QString &email, const QString &password)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("email"), email}, {QStringLiteral("password"), password}})
        .toJson(QJsonDocument::Compact);
}

QByteArray emailBody(const QString &email)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("email"), email}}).toJson(QJsonDocument::Compact);
}

// The token goes back into a header verbatim; a line break or other control character in it
// would let the answer add headers of its own to every later request.
bool isUsableToken(const std::string &token)
{
    if (token.empty())
        return false;
    for (const unsigned char c : token) {
        if (c < 0x20 || c == 0x7f)
            return false;
    }
    return true;
}

// The worker's jobs are free functions that share ownership of the store, so they need nothing of
// the manager, which belongs to another thread.
std::optional<QString> readToken(std::shared_ptr<SecretStore> secrets)
{
    return secrets->load();
}

bool writeToken(std::shared_ptr<SecretStore> secrets, QString token)
{
    return secrets->save(token);
}

void removeToken(std::shared_ptr<SecretStore> secrets)
{
    secrets->remove();
}

// `held` is what memory holds; when the start's reading has not been taken yet, memory will
// hold what it read.
void writeBack(std::shared_ptr<SecretStore> secrets, std::optional<std::optional<QString>> held,
               QFuture<std::optional<QString>> reading)
{
    // The reading was queued first on the one worker thread, so it has ended by the time this job
    // runs and result() does not wait. An empty inner optional means "known to hold no token" and
    // leads to a removal.
    const std::optional<QString> token = held ? *held : reading.result();
    if (token)
        secrets->save(*token);
    else
        secrets->remove();
}

} // namespace

AuthManager::AuthManager(std::unique_ptr<SecretStore> secrets, AppSettings &settings, QNetworkAccessManager &network,
                         QString appVersion, std::chrono::milliseconds requestTimeout, QObject *parent)
    : QObject(parent)
    , secrets_(std::move(secrets))
    , settings_(settings)
    , network_(network)
    , appVersion_(std::move(appVersion))
    , requestTimeout_(requestTimeout)
    , log_(log::logger("com.getvesk.auth", "AuthManager"))
    , isAuthenticated_(settings.userEmail().has_value())
    , userEmail_(settings.userEmail())
{
    keyring_ = std::make_unique<QThreadPool>();
    // One thread makes the pool a queue: jobs run one at a time in the order they were started,
    // which the write-back in restoreHeldToken() relies on.
    keyring_->setMaxThreadCount(1);
    auto *reading = new QFutureWatcher<std::optional<QString>>(this);
    // Connected before setFuture(), so the end of the reading cannot be missed. The slot runs from
    // the event loop, so the token is not taken before the constructor returns.
    connect(reading, &QFutureWatcherBase::finished, this, [this, reading] {
        tokenRead(reading->result());
        reading->deleteLater();
    });
    // The future is kept as a member besides the watcher, because writeBack() may need its result
    // before tokenRead() has run.
    reading_ = QtConcurrent::run(keyring_.get(), readToken, secrets_);
    reading->setFuture(reading_);
}

// Waits for the keyring's worker: a write under way is finished, not cut off.
AuthManager::~AuthManager() = default;

void AuthManager::tokenRead(std::optional<QString> token)
{
    // A sign-in or sign-out since has decided the token already.
    if (tokenLoaded_)
        return;
    holdToken(std::move(token));
    // Replaces the guess made from the stored e-mail: with an e-mail but no token, the account
    // turns to signed out here.
    assign(isAuthenticated_, token_.has_value(), &AuthManager::isAuthenticatedChanged);
}

// Sets the token and, the first time only, marks it as loaded and wakes the coroutines waiting in
// bearerToken(). A sign-in or sign-out that comes before the start's reading also counts as
// loading, which makes tokenRead() ignore the older value.
void AuthManager::holdToken(std::optional<QString> token)
{
    token_ = std::move(token);
    if (tokenLoaded_)
        return;
    tokenLoaded_ = true;
    emit tokenLoadedChanged();
}

cloud::AnswerLimits AuthManager::answerLimits() const
{
    return cloud::AnswerLimits{cloud::ordinaryAnswerLimit, requestTimeout_};
}

QCoro::Task<std::optional<QString>> AuthManager::bearerToken() const
{
    if (!tokenLoaded_) {
        // The method is const for its callers; the cast only provides the object whose signal is
        // awaited.
        auto *self = const_cast<AuthManager *>(this);
        const auto loaded = co_await qCoro(self, &AuthManager::tokenLoadedChanged, requestTimeout_);
        if (!loaded)
            throw cloud::ExchangeError(cloud::ExchangeError::Kind::keyringTimedOut);
    }
    // Empty here means signed out, not "unknown"; the callers then return without sending
    // anything.
    co_return token_;
}

// Exchanges the credentials for a token and turns every other answer into an exception. It changes
// no state of the account, so authenticate() can drop its result freely.
QCoro::Task<QString> AuthManager::postCredentials(QString path, QString email, QString password,
                                                  QString proxyBaseURL)
{
    const std::optional<QUrl> url = cloud::endpointURL(proxyBaseURL, path);
    if (!url)
        throw AuthError(AuthError::Kind::invalidURL);
    const QNetworkRequest request =
        cloud::makeRequest(*url, {std::nullopt, appVersion_, "application/json"}, requestTimeout_);
    const QByteArray body = credentialsBody(email, password);
    const cloud::CloudReply reply = co_await cloud::send(network_, request, "POST", body, answerLimits());
    switch (reply.status) {
    case 0:
        throw AuthError(AuthError::Kind::invalidResponse);
    case 200: {
        // An answer that is not JSON or has no "token" string leaves here as an ExchangeError,
        // whereas a token that decodes but cannot go into a header is an AuthError below.
        const std::string token = cloud::decodeAnswer(
            reply.body, [](const nlohmann::json &answer) { return json_fields::requiredString(answer, "token"); });
        if (!isUsableToken(token))
            throw AuthError(AuthError::Kind::invalidResponse);
        co_return QString::fromStdString(token);
    }
    case 401:
        throw AuthError(AuthError::Kind::invalidCredentials);
    case 409:
        throw AuthError(AuthError::Kind::emailTaken);
    default:
        throw AuthError::server(cloud::errorBodyText(reply.body, reply.status));
    }
}

QCoro::Task<> AuthManager::storeToken(QString token)
{
    // Without the token in the store the next launch would start signed out while the screens
    // say "signed in"; the sign-in fails instead, and the account signed in before stays.
    QFuture<bool> writing = QtConcurrent::run(keyring_.get(), writeToken, secrets_, token);
    // The wait below can outlast the manager; without it there is no held token to write back, but
    // the caller still gets the time-out.
    const QPointer<AuthManager> self(this);
    const bool answered = co_await keyringAnswered(QFuture<void>(writing));
    if (!answered) {
        if (self)
            restoreHeldToken();
        throw cloud::ExchangeError(cloud::ExchangeError::Kind::keyringTimedOut);
    }
    // The job has ended at this point, so result() returns at once instead of blocking the UI
    // thread.
    if (!writing.result())
        throw cloud::ExchangeError(cloud::ExchangeError::Kind::keyringUnavailable);
}

// Waits for the job by its watcher's signal, so the event loop keeps turning. After the wait only
// locals are used, so the manager may be gone by then.
QCoro::Task<bool> AuthManager::keyringAnswered(QFuture<void> job)
{
    // libsecret's own limit is D-Bus's 25 s; the window says sooner what is wrong.
    QFutureWatcher<void> watcher;
    watcher.setFuture(job);
    // A job already ended needs no wait.
    if (job.isFinished())
        co_return true;
    const auto ended = co_await qCoro(&watcher, &QFutureWatcherBase::finished, requestTimeout_);
    // The job may end just as the time-out fires, before its signal is delivered; asking the
    // future again keeps that from counting as a failure.
    co_return ended.has_value() || job.isFinished();
}

void AuthManager::restoreHeldToken()
{
    // The worker is still in the write and may yet complete it; behind it, in the worker's
    // order, the keyring gets back what memory holds. Whatever is queued later comes after.
    log_->warn("the keyring did not store the token in time; the token held before is written back");
    // The outer optional says whether memory knows the token at all, the inner one whether there
    // is one. Left empty, it tells writeBack() to use what the start's reading returned.
    std::optional<std::optional<QString>> held;
    if (tokenLoaded_)
        held = token_;
    // The job captures copies and not the manager, because it runs on the worker and possibly
    // while the destructor is waiting for the pool.
    keyring_->start([secrets = secrets_, held, reading = reading_] { writeBack(secrets, held, reading); });
}

// Not a coroutine itself: it hands back authenticate()'s task, and the strings are moved into that
// coroutine's own parameters, so they outlive this call.
QCoro::Task<> AuthManager::signIn(QString email, QString password, QString proxyBaseURL)
{
    return authenticate(QStringLiteral("/auth/login"), std::move(email), std::move(password),
                        std::move(proxyBaseURL));
}

QCoro::Task<> AuthManager::registerAccount(QString email, QString password, QString proxyBaseURL)
{
    return authenticate(QStringLiteral("/auth/register"), std::move(email), std::move(password),
                        std::move(proxyBaseURL));
}

// The shared path of sign-in and registration. The order is the rule: answer, keyring, memory,
// signals, settings. An exception from either of the first two steps leaves before any member
// changes.
QCoro::Task<> AuthManager::authenticate(QString path, QString email, QString password, QString proxyBaseURL)
{
    // The path doubles as the mode, since it is the one thing in which the two operations'
    // requests differ.
    const bool registering = path == QLatin1String("/auth/register");
    const QPointer<AuthManager> self(this);
    const QString token = co_await postCredentials(path, email, password, proxyBaseURL);
    if (!self)
        co_return;
    co_await storeToken(token);
    if (!self)
        co_return;
    // The token is set before the signals go out, so a slot that starts a request on
    // isAuthenticatedChanged already sends the new one.
    holdToken(token);
    assign(isAuthenticated_, true, &AuthManager::isAuthenticatedChanged);
    if (registering) {
        // A new account is known to be unverified without asking. A sign-in leaves both values as
        // they were until the next refresh.
        assign(emailVerified_, std::optional(false), &AuthManager::emailVerifiedChanged);
        assign(pendingEmailVerification_, true, &AuthManager::pendingEmailVerificationChanged);
    }
    assign(userEmail_, std::optional(email), &AuthManager::userEmailChanged);
    settings_.setUserEmail(email);
    log_->info(registering ? "registered successfully" : "signed in successfully");
}

// Needs no token and touches no member after the request, so it has no QPointer guard.
QCoro::Task<> AuthManager::forgotPassword(QString email, QString proxyBaseURL)
{
    // Nothing sent must not read as "check your inbox" either.
    const std::optional<QUrl> url = cloud::endpointURL(proxyBaseURL, QStringLiteral("/auth/forgot-password"));
    if (!url)
        throw AuthError(AuthError::Kind::invalidURL);
    const QNetworkRequest request = cloud::makeRequest(*url, {std::nullopt, std::nullopt, "application/json"},
                                                       requestTimeout_);
    const QByteArray body = emailBody(email);
    const cloud::CloudReply reply = co_await cloud::send(network_, request, "POST", body, answerLimits());
    // Tested before the range below, which 0 would also fail, so that it gets its own text instead
    // of the service's.
    if (reply.status == 0)
        throw AuthError(AuthError::Kind::invalidResponse);
    // A refused request must not read as "check your inbox".
    if (reply.status < 200 || reply.status > 299)
        throw AuthError::server(cloud::errorBodyText(reply.body, reply.status));
}

QCoro::Task<> AuthManager::resendVerification(QString proxyBaseURL)
{
    const std::optional<QString> token = co_await bearerToken();
    if (!token)
        co_return;
    const std::optional<QUrl> url = cloud::endpointURL(proxyBaseURL, QStringLiteral("/auth/resend-verification"));
    if (!url)
        throw AuthError(AuthError::Kind::invalidURL);
    const QPointer<AuthManager> self(this);
    const QNetworkRequest request = cloud::makeRequest(*url, {token, std::nullopt, {}}, requestTimeout_);
    const cloud::CloudReply reply = co_await cloud::send(network_, request, "POST", QByteArray(), answerLimits());
    // Only 204 counts as sent; even a 200 fails. The test comes before the guard so that the
    // caller learns of a failure even when the manager is gone.
    if (reply.status != 204)
        throw AuthError::server(QStringLiteral("Failed to resend verification email"));
    if (!self)
        co_return;
    assign(lastVerificationResendAt_, std::optional(QDateTime::currentDateTimeUtc()),
           &AuthManager::lastVerificationResendAtChanged);
    log_->info("verification email resent");
}

void AuthManager::signOut()
{
    // Clearing the token first makes the answers of refreshes still under way stale: they compare
    // it with the one they were sent with. It also keeps a late reading from bringing the old
    // token back.
    holdToken(std::nullopt);
    // The returned task is dropped on purpose; the coroutine runs on by itself. It can report a
    // time-out only from a later turn of the event loop, so the error cleared below is not its
    // own.
    watchRemoval(QtConcurrent::run(keyring_.get(), removeToken, secrets_));
    assign(isAuthenticated_, false, &AuthManager::isAuthenticatedChanged);
    assign(userEmail_, std::optional<QString>(), &AuthManager::userEmailChanged);
    assign(remainingSeconds_, std::optional<std::int64_t>(), &AuthManager::remainingSecondsChanged);
    // Balances are reset without comparing, so their signals go out even when they were empty.
    // Verification and approval are left as they are.
    dictationBalance_.reset();
    emit dictationBalanceChanged();
    fileBalance_.reset();
    emit fileBalanceChanged();
    assign(accountError_, std::optional<QString>(), &AuthManager::accountErrorChanged);
    settings_.setUserEmail(std::nullopt);
    log_->info("signed out");
}

QCoro::Task<> AuthManager::watchRemoval(QFuture<void> removal)
{
    const QPointer<AuthManager> self(this);
    const bool answered = co_await keyringAnswered(removal);
    if (answered || !self)
        co_return;
    log_->warn("the keyring did not remove the token in time");
    assign(accountError_,
           std::optional(cloud::ExchangeError(cloud::ExchangeError::Kind::keyringTimedOut).description()),
           &AuthManager::accountErrorChanged);
}

QCoro::Task<> AuthManager::refreshAccount(QString proxyBaseURL)
{
    const QPointer<AuthManager> self(this);
    std::optional<QString> token;
    try {
        // The loading flag is not up yet, so a keyring time-out or a missing token can return
        // without finishRefresh().
        token = co_await bearerToken();
    } catch (const cloud::ExchangeError &error) {
        if (self)
            assign(accountError_, std::optional(error.description()), &AuthManager::accountErrorChanged);
        co_return;
    }
    if (!self || !token)
        co_return;
    // From here on, each path on which the manager still exists must call finishRefresh() exactly
    // once, or the loading flag would stay up.
    ++runningRefreshes_;
    assign(accountLoading_, true, &AuthManager::accountLoadingChanged);
    assign(accountError_, std::optional<QString>(), &AuthManager::accountErrorChanged);

    const std::optional<QUrl> url = cloud::endpointURL(proxyBaseURL, QStringLiteral("/account"));
    if (!url) {
        assign(accountError_, std::optional(QStringLiteral("Invalid proxy URL")), &AuthManager::accountErrorChanged);
        finishRefresh();
        co_return;
    }
    QNetworkRequest request = cloud::makeRequest(*url, {token, std::nullopt, {}}, requestTimeout_);
    request.setRawHeader("Accept", "application/json");

    // Every way the exchange can fail is an ExchangeError: the refresh reports it on the
    // account and never throws, so the loading flag always comes down.
    std::optional<QString> error;
    std::optional<cloud::CloudReply> reply;
    try {
        reply = co_await cloud::send(network_, request, "GET", QByteArray(), answerLimits());
    } catch (const cloud::ExchangeError &exchangeError) {
        error = exchangeError.description();
    }
    if (!self)
        co_return;

    // The answer belongs to the account that asked. After a sign-out or a sign-in with
    // another account it is dropped: it would show another account's balances, and several
    // rejections coming back together sign out only once.
    if (loadFromKeychain() != token) {
        // A dropped answer still ends its refresh, so the count goes down here too.
        finishRefresh();
        co_return;
    }
    if (reply)
        error = applyAnswer(*reply);
    // Empty after success and after a sign-out, so what signOut() did to the error is left alone.
    if (error)
        assign(accountError_, error, &AuthManager::accountErrorChanged);
    finishRefresh();
}

std::optional<QString> AuthManager::applyAnswer(const cloud::CloudReply &reply)
{
    switch (reply.status) {
    case 0:
        return QStringLiteral("Invalid server response");
    case 401:
        log_->info("account fetch: token rejected, signing out");
        signOut();
        return std::nullopt;
    case 200:
        try {
            // The answer is decoded completely before anything is applied:
            // {"remainingSeconds":12.5,"approved":false} fails on the first member and leaves the
            // approval untouched.
            applyStatus(cloud::decodeAnswer(reply.body, AccountStatus::decode));
        } catch (const cloud::ExchangeError &error) {
            return error.description();
        }
        return std::nullopt;
    default:
        return cloud::errorBodyText(reply.body, reply.status);
    }
}

void AuthManager::applyStatus(const AccountStatus &status)
{
    // Assigned even when absent, so an answer without the count clears it; the flags below change
    // only when the answer states them.
    assign(remainingSeconds_, status.remainingSeconds, &AuthManager::remainingSecondsChanged);
    if (status.emailVerified) {
        assign(emailVerified_, status.emailVerified, &AuthManager::emailVerifiedChanged);
        // Only a confirmed address ends the waiting; "false" keeps it going.
        if (*status.emailVerified && pendingEmailVerification_)
            assign(pendingEmailVerification_, false, &AuthManager::pendingEmailVerificationChanged);
    }
    if (status.approved)
        assign(isApproved_, status.approved, &AuthManager::isApprovedChanged);
    // Present limits replace both balances together: {"limits":{}} empties them, while an answer
    // without "limits" keeps them.
    if (status.limits) {
        dictationBalance_ = status.limits->dictation;
        emit dictationBalanceChanged();
        fileBalance_ = status.limits->file;
        emit fileBalanceChanged();
    }
}

void AuthManager::finishRefresh()
{
    // Refreshes may overlap: with two running, the first to end takes the count from 2 to 1 and
    // the flag stays up; the second takes it to 0 and lowers it.
    if (--runningRefreshes_ == 0)
        assign(accountLoading_, false, &AuthManager::accountLoadingChanged);
}

} // namespace vesk
