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
    Q_PROPERTY(AuthMode authMode READ authMode WRITE setAuthMode NOTIFY formChanged)
    Q_PROPERTY(QString signInTitle READ signInTitle CONSTANT)
    Q_PROPERTY(QString createAccountTitle READ createAccountTitle CONSTANT)
    /// The mode switches' names for a screen reader: the submit button is "Sign In" too.
    Q_PROPERTY(QString signInModeName READ signInModeName CONSTANT)
    Q_PROPERTY(QString createAccountModeName READ createAccountModeName CONSTANT)
    Q_PROPERTY(QString modeSeparator READ modeSeparator CONSTANT)
    Q_PROPERTY(QString emailPlaceholder READ emailPlaceholder CONSTANT)
    Q_PROPERTY(QString passwordPlaceholder READ passwordPlaceholder CONSTANT)
    Q_PROPERTY(QString authEmail READ authEmail WRITE setAuthEmail NOTIFY formChanged)
    Q_PROPERTY(QString authPassword READ authPassword WRITE setAuthPassword NOTIFY formChanged)
    Q_PROPERTY(QString authError READ authError NOTIFY formChanged)
    Q_PROPERTY(bool authLoading READ authLoading NOTIFY formChanged)
    Q_PROPERTY(QString submitTitle READ submitTitle NOTIFY formChanged)
    Q_PROPERTY(bool submitEnabled READ submitEnabled NOTIFY formChanged)
    Q_PROPERTY(bool showsResetRow READ showsResetRow NOTIFY formChanged)
    Q_PROPERTY(bool forgotSent READ forgotSent NOTIFY formChanged)
    Q_PROPERTY(QString forgotTitle READ forgotTitle CONSTANT)
    Q_PROPERTY(bool forgotEnabled READ forgotEnabled NOTIFY formChanged)
    Q_PROPERTY(QString forgotSentText READ forgotSentText CONSTANT)

public:
    enum class AuthMode { SignIn, Register };
    Q_ENUM(AuthMode)
    /// What the balance section shows below its header, first match wins: the last fetch's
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

    AuthMode authMode() const { return authMode_; }
    /// Switches what the main button does; the fields, the error line and the reset
    /// confirmation stay as they are.
    void setAuthMode(AuthMode mode);
    QString signInTitle() const { return QStringLiteral("Sign In"); }
    QString createAccountTitle() const { return QStringLiteral("Create Account"); }
    QString signInModeName() const { return QStringLiteral("Show the sign-in form"); }
    QString createAccountModeName() const { return QStringLiteral("Show the account creation form"); }
    QString modeSeparator() const { return QStringLiteral("\u00b7"); }
    QString emailPlaceholder() const { return QStringLiteral("Email"); }
    QString passwordPlaceholder() const { return QStringLiteral("Password"); }
    QString authEmail() const { return authEmail_; }
    void setAuthEmail(const QString &email);
    QString authPassword() const { return authPassword_; }
    void setAuthPassword(const QString &password);
    QString authError() const { return authError_.value_or(QString()); }
    /// A sign-in, registration or reset request of the form runs.
    bool authLoading() const { return authLoading_; }
    QString submitTitle() const;
    /// Both fields hold something (taken as typed, spaces count) and no request of the form runs.
    bool submitEnabled() const;
    bool showsResetRow() const { return authMode_ == AuthMode::SignIn; }
    /// The reset mail was asked for successfully during this visit.
    bool forgotSent() const { return forgotSent_; }
    QString forgotTitle() const { return QStringLiteral("Forgot password?"); }
    bool forgotEnabled() const;
    QString forgotSentText() const { return QStringLiteral("Check your email for a reset link."); }

    /// The main button and Return in the password field: signs in or creates the account with
    /// the fields as typed. Does nothing unless submitEnabled(), so Return cannot start a
    /// second request while one runs. Success empties the password; a failure shows its text.
    Q_INVOKABLE void submitAuth();
    /// "Forgot password?": asks for a reset mail to the typed address. Success shows the
    /// confirmation for the rest of the visit; a failure shows its text in the error line and
    /// leaves the link to try again.
    Q_INVOKABLE void sendForgotPassword();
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
    void formChanged();

private:
    QCoro::Task<> runSubmit();
    QCoro::Task<> runForgotPassword();
    QCoro::Task<> runRecheck();
    QCoro::Task<> runResend();
    void signedInFlagChanged();
    /// Takes the cool-down at the clock's time; the tick runs only while it is above 0.
    void updateCooldown();

    Services services_;
    std::unique_ptr<Timer> countdown_;
    int cooldown_ = 0;

    QString authEmail_;
    QString authPassword_;
    AuthMode authMode_ = AuthMode::SignIn;
    std::optional<QString> authError_;
    bool authLoading_ = false;
    bool forgotSent_ = false;
    bool verifyChecking_ = false;
    bool resendLoading_ = false;
    QString resendError_;
};

} // namespace vesk
