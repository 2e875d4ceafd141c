#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

#include "Cloud/AccountStatus.h"
#include "Platform/Timer.h"
#include "UI/Profile/SignInForm.h"

namespace vesk {

class AppSettings;
class AuthManager;

/// The Profile page, where the user deals with the cloud account. Signed out: the form that
/// signs in or creates an account and asks for a password-reset mail. Signed in: the address
/// with "Sign Out", the banner that asks for the address's verification (re-check and a
/// "Resend" that waits 300 seconds after each successful resend) and the remaining cloud time.
///
/// Everything about the account is the AuthManager's; the page keeps only its form state, which
/// starts afresh each time the page is made. Every request reads the cloud address from the
/// settings when it starts. The requests run to their end when the page goes away; only their
/// effect on the account remains.
class ProfileViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the main window")
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(bool signedIn READ signedIn NOTIFY signedInChanged)

    // Signed in: the account row.
    Q_PROPERTY(QString signedInTitle READ signedInTitle CONSTANT)
    Q_PROPERTY(QString userEmail READ userEmail NOTIFY accountChanged)
    Q_PROPERTY(QString signOutTitle READ signOutTitle CONSTANT)

    // The verification banner.
    Q_PROPERTY(bool showsVerifyBanner READ showsVerifyBanner NOTIFY accountChanged)
    Q_PROPERTY(QString verifyTitle READ verifyTitle CONSTANT)
    Q_PROPERTY(QString verifyMessage READ verifyMessage CONSTANT)
    Q_PROPERTY(QString recheckTitle READ recheckTitle CONSTANT)
    Q_PROPERTY(bool verifyChecking READ verifyChecking NOTIFY verificationChanged)
    Q_PROPERTY(QString resendTitle READ resendTitle CONSTANT)
    Q_PROPERTY(bool resendLoading READ resendLoading NOTIFY verificationChanged)
    Q_PROPERTY(QString resendError READ resendError NOTIFY verificationChanged)
    Q_PROPERTY(int resendCooldown READ resendCooldown NOTIFY cooldownChanged)
    Q_PROPERTY(QString resendCountdownText READ resendCountdownText NOTIFY cooldownChanged)

    // The balances.
    Q_PROPERTY(QString balanceTitle READ balanceTitle CONSTANT)
    Q_PROPERTY(QString refreshHelp READ refreshHelp CONSTANT)
    Q_PROPERTY(bool accountLoading READ accountLoading NOTIFY accountChanged)
    Q_PROPERTY(BalanceView balanceView READ balanceView NOTIFY accountChanged)
    Q_PROPERTY(QString balanceError READ balanceError NOTIFY accountChanged)
    Q_PROPERTY(QString dictationTitle READ dictationTitle CONSTANT)
    Q_PROPERTY(QString dictationBalanceText READ dictationBalanceText NOTIFY accountChanged)
    Q_PROPERTY(QString filesTitle READ filesTitle CONSTANT)
    Q_PROPERTY(QString fileBalanceText READ fileBalanceText NOTIFY accountChanged)
    Q_PROPERTY(QString totalBalanceText READ totalBalanceText NOTIFY accountChanged)

    // Signed out: the form.
    Q_PROPERTY(vesk::SignInForm *form READ form CONSTANT)
    Q_PROPERTY(QString modeSeparator READ modeSeparator CONSTANT)

public:    /// What the balance section shows below its header, first match wins: the last fetch's
    /// error, both balances by kind, or the single line of the total.
    enum class BalanceView { Error, Kinds, Total };
    Q_ENUM(BalanceView)

    static constexpr std::chrono::milliseconds countdownPeriod{1000};

    struct Services {
        AuthManager &auth;
        AppSettings &settings;
        /// The countdown's once-a-second tick.
        TimerFactory timers;
        /// The wall clock the resend time stamp was taken on.
        std::function<QDateTime()> now;
    };

    explicit ProfileViewModel(Services services, QObject *parent = nullptr);
    ~ProfileViewModel() override;

    QString title() const { return QStringLiteral("Profile"); }
    bool signedIn() const;

    QString signedInTitle() const { return QStringLiteral("Signed in"); }
    /// Empty when the address is not known.
    QString userEmail() const;
    QString signOutTitle() const { return QStringLiteral("Sign Out"); }

    /// Only when the service reported the address unverified, not while that is unknown.
    bool showsVerifyBanner() const;
    QString verifyTitle() const { return QStringLiteral("Verify your email"); }
    QString verifyMessage() const
    {
        return QStringLiteral("Check your inbox and click the verification link to start transcribing.");
    }
    QString recheckTitle() const { return QStringLiteral("I've verified my email"); }
    bool verifyChecking() const { return verifyChecking_; }
    QString resendTitle() const { return QStringLiteral("Resend"); }
    bool resendLoading() const { return resendLoading_; }
    /// Why the last resend failed; empty after a successful one and while one runs.
    QString resendError() const { return resendError_; }
    /// The cool-down as of the countdown's last tick; "Resend" is offered at 0.
    int resendCooldown() const { return cooldown_; }
    /// "287s" while the cool-down runs, else empty.
    QString resendCountdownText() const;

    QString balanceTitle() const { return QStringLiteral("Transcription balance"); }
    QString refreshHelp() const { return QStringLiteral("Refresh"); }
    bool accountLoading() const;
    BalanceView balanceView() const;
    QString balanceError() const;
    QString dictationTitle() const { return QStringLiteral("Dictation"); }
    QString dictationBalanceText() const;
    QString filesTitle() const { return QStringLiteral("Files"); }
    QString fileBalanceText() const;
    /// The account's total remaining time; "—" when the service did not report it.
    QString totalBalanceText() const;
    /// One balance: "Unlimited" without a remaining time, else its minutes, rounded.
    static QString balanceText(const std::optional<KindBalance> &balance);

    /// The form that signs in or creates an account, afresh with each visit.
    SignInForm *form() { return &form_; }
    QString modeSeparator() const { return QStringLiteral("\u00b7"); }

    Q_INVOKABLE void signOut();
    /// "I've verified my email": fetches the account, whose answer removes the banner once the
    /// address is verified.
    Q_INVOKABLE void recheckVerification();
    /// "Resend": asks for another verification mail; a failure is shown under the banner's
    /// buttons and starts no cool-down.
    Q_INVOKABLE void resendVerification();
    /// The balance header's refresh button.
    Q_INVOKABLE void refreshAccount();

signals:
    void signedInChanged();
    void accountChanged();
    void verificationChanged();
    void cooldownChanged();

private:
    QCoro::Task<> runRecheck();
    QCoro::Task<> runResend();
    void signedInFlagChanged();
    /// Takes the cool-down at the clock's time; the tick runs only while it is above 0.
    void updateCooldown();

    Services services_;
    std::unique_ptr<Timer> countdown_;
    int cooldown_ = 0;

    SignInForm form_;
    bool verifyChecking_ = false;
    bool resendLoading_ = false;
    QString resendError_;
};

} // namespace vesk
