#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include <QDateTime>
#include <QFuture>
#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include "Cloud/AccountStatus.h"
#include "Cloud/CloudReply.h"
#include "Cloud/CloudRequest.h"
#include "Cloud/SecretStore.h"

class QNetworkAccessManager;
class QThreadPool;

namespace spdlog {
class logger;
}

namespace vesk {

class AppSettings;

/// The user's account with the cloud service: sign-in state, e-mail, verification, approval
/// and balances, and the bearer token, which lives in the secret store between launches. Lives
/// on the UI thread; every change of a value emits its signal, the balances at every
/// assignment.
///
/// The secret store is never used on the UI thread, where a locked or stuck keyring would
/// freeze the window: it is read once at start, on a worker of its own, and the token is kept
/// in memory from then on; sign-in, registration and sign-out write it through the same
/// worker, in order. Each of these waits for the keyring at most the request time-out. A write
/// given up on may still end later, the worker being blocked in it: the token held before is
/// then written back behind it, so that the keyring ends up holding what memory holds and a
/// restart reads the account that was shown.
///
/// The operations throw AuthError (what the service answered) or cloud::ExchangeError (no
/// usable answer: the network, the time-out, an answer too large, cut short or of another form,
/// the keyring); the refresh never throws and reports through accountError().
class AuthManager : public QObject {
    Q_OBJECT

public:
    /// Starts reading the stored token and reads the stored e-mail; sends nothing. Until the
    /// token is read the account counts as signed in when an e-mail is stored (the two are
    /// written and removed together); then exactly when there is a token. `appVersion` goes as
    /// "X-App-Version" with sign-in and registration; `requestTimeout` limits each request and
    /// the wait for the token.
    AuthManager(std::unique_ptr<SecretStore> secrets, AppSettings &settings, QNetworkAccessManager &network,
                QString appVersion, std::chrono::milliseconds requestTimeout = cloud::requestTimeout,
                QObject *parent = nullptr);
    ~AuthManager() override;

    /// The user signed in (or registered) and has not signed out since.
    bool isAuthenticated() const { return isAuthenticated_; }
    /// The bearer token as held now: nothing when none is stored, it cannot be read, or it has
    /// not been read yet. Never waits.
    std::optional<QString> loadFromKeychain() const { return token_; }
    /// The bearer token for a request, once the stored token has been read. Throws
    /// cloud::ExchangeError keyringTimedOut when the keyring has not answered within the
    /// request time-out.
    QCoro::Task<std::optional<QString>> bearerToken() const;
    /// Whether the stored token has been read (or replaced since).
    bool tokenLoaded() const { return tokenLoaded_; }

    std::optional<QString> userEmail() const { return userEmail_; }
    std::optional<std::int64_t> remainingSeconds() const { return remainingSeconds_; }
    std::optional<KindBalance> dictationBalance() const { return dictationBalance_; }
    std::optional<KindBalance> fileBalance() const { return fileBalance_; }
    std::optional<bool> emailVerified() const { return emailVerified_; }
    std::optional<bool> isApproved() const { return isApproved_; }
    bool pendingEmailVerification() const { return pendingEmailVerification_; }
    std::optional<QDateTime> lastVerificationResendAt() const { return lastVerificationResendAt_; }
    std::optional<QString> accountError() const { return accountError_; }
    /// True while at least one refresh runs.
    bool accountLoading() const { return accountLoading_; }

    /// POST /auth/login; on success stores the token and the e-mail. A failure changes nothing;
    /// a keyring that refuses the token fails with cloud::ExchangeError keyringUnavailable, one
    /// that does not answer within the request time-out with keyringTimedOut.
    QCoro::Task<> signIn(QString email, QString password, QString proxyBaseURL);
    /// POST /auth/register; as signIn, and starts waiting for the e-mail's verification.
    QCoro::Task<> registerAccount(QString email, QString password, QString proxyBaseURL);
    /// POST /auth/forgot-password. An unusable base address sends nothing and fails with
    /// "Invalid proxy URL"; an answer other than 2xx is a failure with the service's text.
    QCoro::Task<> forgotPassword(QString email, QString proxyBaseURL);
    /// POST /auth/resend-verification with the token; nothing without a token. An unusable base
    /// address fails with "Invalid proxy URL", anything but 204 with "Failed to resend
    /// verification email".
    QCoro::Task<> resendVerification(QString proxyBaseURL);
    /// Forgets the account locally; sends nothing. When the keyring does not remove the token
    /// within the request time-out, accountError() says so (the removal still ends when the
    /// keyring answers).
    void signOut();
    /// GET /account and copies the answer into the account's values; a 401 signs out. An
    /// answer is applied only while the token that asked is still the stored one. Never
    /// throws: every failure ends in accountError(), and accountLoading() comes down on every
    /// path that raised it.
    QCoro::Task<> refreshAccount(QString proxyBaseURL);

signals:
    void isAuthenticatedChanged();
    void userEmailChanged();
    void remainingSecondsChanged();
    void dictationBalanceChanged();
    void fileBalanceChanged();
    void emailVerifiedChanged();
    void isApprovedChanged();
    void pendingEmailVerificationChanged();
    void lastVerificationResendAtChanged();
    void accountErrorChanged();
    void accountLoadingChanged();
    /// The stored token has been read.
    void tokenLoadedChanged();

private:
    /// Sign-in or registration, by the path.
    QCoro::Task<> authenticate(QString path, QString email, QString password, QString proxyBaseURL);
    QCoro::Task<QString> postCredentials(QString path, QString email, QString password, QString proxyBaseURL);
    /// Stores the token through the keyring's worker; throws cloud::ExchangeError
    /// keyringUnavailable when the keyring refuses it and keyringTimedOut when it does not
    /// answer in time,
    /// leaving the token held before (written back behind a write that ends late).
    QCoro::Task<> storeToken(QString token);
    /// Whether a job of the keyring's worker ended within the request time-out.
    QCoro::Task<bool> keyringAnswered(QFuture<void> job);
    /// Writes the token memory holds back into the keyring once the worker is free again.
    void restoreHeldToken();
    /// Says on the account when the keyring does not confirm a removal in time.
    QCoro::Task<> watchRemoval(QFuture<void> removal);
    /// The start's reading of the stored token has ended.
    void tokenRead(std::optional<QString> token);
    /// Keeps `token` as the one requests carry from now on.
    void holdToken(std::optional<QString> token);
    /// Applies an answer of GET /account; the account error it leads to, if any.
    std::optional<QString> applyAnswer(const cloud::CloudReply &reply);
    void applyStatus(const AccountStatus &status);
    /// Every answer of the account's requests: an ordinary size, the request time-out as a whole.
    cloud::AnswerLimits answerLimits() const;
    void finishRefresh();

    template <typename T>
    void assign(T &field, const T &value, void (AuthManager::*changed)())
    {
        if (field == value)
            return;
        field = value;
        emit(this->*changed)();
    }

    std::shared_ptr<SecretStore> secrets_;
    /// The one worker that touches the secret store, so that its reads and writes keep their
    /// order and never hold the UI thread.
    std::unique_ptr<QThreadPool> keyring_;
    /// The start's reading of the token; a write-back queued before it was taken uses its result.
    QFuture<std::optional<QString>> reading_;
    std::optional<QString> token_;
    bool tokenLoaded_ = false;
    AppSettings &settings_;
    QNetworkAccessManager &network_;
    QString appVersion_;
    std::chrono::milliseconds requestTimeout_;
    std::shared_ptr<spdlog::logger> log_;

    bool isAuthenticated_;
    std::optional<QString> userEmail_;
    std::optional<std::int64_t> remainingSeconds_;
    std::optional<KindBalance> dictationBalance_;
    std::optional<KindBalance> fileBalance_;
    std::optional<bool> emailVerified_;
    std::optional<bool> isApproved_;
    bool pendingEmailVerification_ = false;
    std::optional<QDateTime> lastVerificationResendAt_;
    std::optional<QString> accountError_;
    bool accountLoading_ = false;
    int runningRefreshes_ = 0;
};

} // namespace vesk
