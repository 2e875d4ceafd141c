#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include <QDateTime>
#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include "Cloud/AccountStatus.h"
#include "Cloud/CloudRequest.h"
#include "Cloud/SecretStore.h"

class QNetworkAccessManager;

namespace spdlog {
class logger;
}

namespace vesk {

class AppSettings;

/// The user's account with the cloud service: sign-in state, e-mail, verification, approval
/// and balances, and the bearer token, which lives only in the secret store and is read afresh
/// for every request. Lives on the UI thread; every change of a value emits its signal, the
/// balances at every assignment.
///
/// The operations throw AuthError, cloud::TransportError (no answer, with the network's
/// description) or DecodingError (an answer that does not have the expected form); the
/// refresh never throws and reports through accountError().
class AuthManager : public QObject {
    Q_OBJECT

public:
    /// Reads the stored token (signed in when there is one) and the stored e-mail; sends
    /// nothing. `appVersion` goes as "X-App-Version" with sign-in and registration.
    AuthManager(std::unique_ptr<SecretStore> secrets, AppSettings &settings, QNetworkAccessManager &network,
                QString appVersion, std::chrono::milliseconds requestTimeout = cloud::requestTimeout,
                QObject *parent = nullptr);
    ~AuthManager() override;

    /// The user signed in (or registered) and has not signed out since.
    bool isAuthenticated() const { return isAuthenticated_; }
    /// The bearer token as stored now, read afresh at every call; nothing when none is stored
    /// or it cannot be read. Safe from any thread.
    std::optional<QString> loadFromKeychain() const;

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

    /// POST /auth/login; on success stores the token and the e-mail. A failure changes nothing.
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
    /// Forgets the account locally; sends nothing.
    void signOut();
    /// GET /account and copies the answer into the account's values; a 401 signs out. An
    /// answer is applied only while the token that asked is still the stored one.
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

private:
    /// Sign-in or registration, by the path.
    QCoro::Task<> authenticate(QString path, QString email, QString password, QString proxyBaseURL);
    QCoro::Task<QString> postCredentials(QString path, QString email, QString password, QString proxyBaseURL);
    void storeToken(const QString &token);
    void applyStatus(const AccountStatus &status);
    void finishRefresh();

    template <typename T>
    void assign(T &field, const T &value, void (AuthManager::*changed)())
    {
        if (field == value)
            return;
        field = value;
        emit(this->*changed)();
    }

    std::unique_ptr<SecretStore> secrets_;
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
