#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

#include "Platform/Timer.h"
#include "UI/OnboardingStepRule.h"

namespace vesk {

class AppSettings;
class AuthManager;
class DesktopServices;

/// The account as a fetch left it, with the fetch's failure when it had one.
struct OnboardingAccountFetch {
    OnboardingAccount account;
    std::optional<QString> error;
};

/// Fetches the account (AuthManager::refreshAccount) and reads what it left.
QCoro::Task<OnboardingAccountFetch> fetchOnboardingAccount(AuthManager &auth, QString proxyBaseURL);

/// The onboarding's three account steps: signing in or creating an account (with the
/// password-reset request), waiting for the e-mail address's verification (with the resend
/// and its cool-down) and waiting for the account's approval (with the mail to support).
///
/// Every request runs to its end even when the screen goes; its outcome is then dropped. A
/// failed request is shown where the user made it, never passed off as success: the sign-in
/// and the reset in the form's error line, the check and the resend in the verify step's
/// message line, the approval check in the approval step's.
class OnboardingAccountViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Part of the onboarding")
    Q_PROPERTY(QString productName READ productName CONSTANT)
    Q_PROPERTY(AuthMode authMode READ authMode WRITE setAuthMode NOTIFY formChanged)
    Q_PROPERTY(QString authSubtitle READ authSubtitle NOTIFY formChanged)
    Q_PROPERTY(QString signInModeTitle READ signInModeTitle CONSTANT)
    Q_PROPERTY(QString registerModeTitle READ registerModeTitle CONSTANT)
    /// The mode switches' names for a screen reader: the submit button is "Sign In" too.
    Q_PROPERTY(QString signInModeName READ signInModeName CONSTANT)
    Q_PROPERTY(QString registerModeName READ registerModeName CONSTANT)
    Q_PROPERTY(QString emailPlaceholder READ emailPlaceholder CONSTANT)
    Q_PROPERTY(QString passwordPlaceholder READ passwordPlaceholder CONSTANT)
    Q_PROPERTY(QString authEmail READ authEmail WRITE setAuthEmail NOTIFY formChanged)
    Q_PROPERTY(QString authPassword READ authPassword WRITE setAuthPassword NOTIFY formChanged)
    Q_PROPERTY(QString authError READ authError NOTIFY formChanged)
    Q_PROPERTY(bool authLoading READ authLoading NOTIFY formChanged)
    Q_PROPERTY(QString submitTitle READ submitTitle NOTIFY formChanged)
    Q_PROPERTY(bool submitEnabled READ submitEnabled NOTIFY formChanged)
    Q_PROPERTY(bool forgotRowVisible READ forgotRowVisible NOTIFY formChanged)
    Q_PROPERTY(bool forgotSent READ forgotSent NOTIFY formChanged)
    Q_PROPERTY(bool forgotEnabled READ forgotEnabled NOTIFY formChanged)
    Q_PROPERTY(QString forgotTitle READ forgotTitle CONSTANT)
    Q_PROPERTY(QString forgotSentText READ forgotSentText CONSTANT)
    Q_PROPERTY(QString verifyTitle READ verifyTitle CONSTANT)
    Q_PROPERTY(QString verifyMessage READ verifyMessage NOTIFY accountChanged)
    Q_PROPERTY(QString verifyError READ verifyError NOTIFY verifyChanged)
    Q_PROPERTY(bool verifyChecking READ verifyChecking NOTIFY verifyChanged)
    Q_PROPERTY(QString verifiedTitle READ verifiedTitle CONSTANT)
    Q_PROPERTY(QString resendTitle READ resendTitle CONSTANT)
    Q_PROPERTY(bool resendLoading READ resendLoading NOTIFY resendChanged)
    Q_PROPERTY(int resendSecondsLeft READ resendSecondsLeft NOTIFY resendChanged)
    Q_PROPERTY(QString resendCountdownText READ resendCountdownText NOTIFY resendChanged)
    Q_PROPERTY(QString wrongEmailTitle READ wrongEmailTitle CONSTANT)
    Q_PROPERTY(QString approvalTitle READ approvalTitle CONSTANT)
    Q_PROPERTY(QString approvalEmail READ approvalEmail NOTIFY accountChanged)
    Q_PROPERTY(QString approvalMessage READ approvalMessage CONSTANT)
    Q_PROPERTY(QString requestAccessTitle READ requestAccessTitle CONSTANT)
    Q_PROPERTY(QString approvalError READ approvalError NOTIFY approvalChanged)
    Q_PROPERTY(bool approvalChecking READ approvalChecking NOTIFY approvalChanged)
    Q_PROPERTY(QString checkAgainTitle READ checkAgainTitle CONSTANT)
    Q_PROPERTY(QString signOutTitle READ signOutTitle CONSTANT)

public:
    enum class AuthMode { SignIn, Register };
    Q_ENUM(AuthMode)

    /// Where requests for approval are written to.
    static constexpr const char *supportAddress = "support@getvesk.com";
    static constexpr const char *notVerifiedMessage = "Not verified yet. Click the link in the email and try again.";

    struct Services {
        AuthManager &auth;
        AppSettings &settings;       ///< the service's address, read at every request
        DesktopServices &desktop;    ///< the mail link
        TimerFactory timers;         ///< the resend countdown's once-a-second tick
        std::function<QDateTime()> now;
    };

    /// `moveTo` takes the onboarding to another step.
    OnboardingAccountViewModel(Services services, std::function<void(OnboardingStep)> moveTo,
                               QObject *parent = nullptr);
    ~OnboardingAccountViewModel() override;

    QString productName() const { return QStringLiteral("Vesk"); }
    AuthMode authMode() const { return authMode_; }
    void setAuthMode(AuthMode mode);
    QString authSubtitle() const;
    QString signInModeTitle() const { return QStringLiteral("Sign In"); }
    QString registerModeTitle() const { return QStringLiteral("Create Account"); }
    QString signInModeName() const { return QStringLiteral("Show the sign-in form"); }
    QString registerModeName() const { return QStringLiteral("Show the account creation form"); }
    QString emailPlaceholder() const { return QStringLiteral("Email"); }
    QString passwordPlaceholder() const { return QStringLiteral("Password"); }
    QString authEmail() const { return authEmail_; }
    void setAuthEmail(const QString &email);
    QString authPassword() const { return authPassword_; }
    void setAuthPassword(const QString &password);
    QString authError() const { return authError_.value_or(QString()); }
    bool authLoading() const { return authLoading_; }
    QString submitTitle() const;
    bool submitEnabled() const;
    bool forgotRowVisible() const { return authMode_ == AuthMode::SignIn; }
    bool forgotSent() const { return forgotSent_; }
    bool forgotEnabled() const { return !authLoading_ && !authEmail_.isEmpty(); }
    QString forgotTitle() const { return QStringLiteral("Forgot password?"); }
    QString forgotSentText() const { return QStringLiteral("Check your email for a reset link."); }

    QString verifyTitle() const { return QStringLiteral("Check your inbox"); }
    /// Rich text: the signed-in address in bold, escaped.
    QString verifyMessage() const;
    QString verifyError() const { return verifyError_.value_or(QString()); }
    bool verifyChecking() const { return verifyChecking_; }
    QString verifiedTitle() const { return QStringLiteral("I've verified, continue"); }
    QString resendTitle() const { return QStringLiteral("Resend email"); }
    bool resendLoading() const { return resendLoading_; }
    /// The cool-down after the last successful resend, as of the last tick (or resend); 0
    /// offers the button.
    int resendSecondsLeft() const { return resendSecondsLeft_; }
    QString resendCountdownText() const;
    QString wrongEmailTitle() const { return QStringLiteral("Wrong email? Use another"); }

    QString approvalTitle() const { return QStringLiteral("Pending Approval"); }
    /// The signed-in address; empty when none is known.
    QString approvalEmail() const;
    QString approvalMessage() const { return QStringLiteral("Your account is awaiting manual approval."); }
    QString requestAccessTitle() const { return QStringLiteral("Request access from support"); }
    QString approvalError() const { return approvalError_.value_or(QString()); }
    bool approvalChecking() const { return approvalChecking_; }
    QString checkAgainTitle() const { return QStringLiteral("Check again"); }
    QString signOutTitle() const { return QStringLiteral("Sign out"); }
    /// A new mail to support asking for approval, with the signed-in address.
    QUrl approvalMailtoURL() const;

    /// Shows why the account could not be looked at, on the verify step.
    void showFetchFailure(const QString &error);
    /// The resend's countdown ticks once a second while the verify step is shown.
    void setVerifyStepShown(bool shown);

    /// The submit button: signs in or creates the account.
    Q_INVOKABLE void submit();
    /// Return in the password field: submits when both fields hold text and no request runs.
    Q_INVOKABLE void returnPressed();
    Q_INVOKABLE void sendForgotPassword();
    Q_INVOKABLE void checkVerification();
    Q_INVOKABLE void resend();
    /// "Wrong email? Use another": signs out and empties both fields.
    Q_INVOKABLE void useAnotherEmail();
    Q_INVOKABLE void requestAccess();
    Q_INVOKABLE void checkApproval();
    /// "Sign out" on the approval step: the fields keep what they hold.
    Q_INVOKABLE void signOut();

signals:
    void formChanged();
    void accountChanged();
    void verifyChanged();
    void resendChanged();
    void approvalChanged();

private:
    static QCoro::Task<> runSubmit(QPointer<OnboardingAccountViewModel> self, AuthMode mode, QString email,
                                   QString password);
    static QCoro::Task<> runForgotPassword(QPointer<OnboardingAccountViewModel> self, QString email);
    static QCoro::Task<> runVerificationCheck(QPointer<OnboardingAccountViewModel> self);
    static QCoro::Task<> runResend(QPointer<OnboardingAccountViewModel> self);
    static QCoro::Task<> runApprovalCheck(QPointer<OnboardingAccountViewModel> self);
    void updateResendCountdown();

    template <typename T>
    void assign(T &field, T value, void (OnboardingAccountViewModel::*changed)())
    {
        if (field == value)
            return;
        field = std::move(value);
        emit(this->*changed)();
    }

    Services services_;
    std::function<void(OnboardingStep)> moveTo_;
    std::unique_ptr<Timer> resendTick_;

    AuthMode authMode_ = AuthMode::SignIn;
    QString authEmail_;
    QString authPassword_;
    std::optional<QString> authError_;
    bool authLoading_ = false;
    bool forgotSent_ = false;
    std::optional<QString> verifyError_;
    bool verifyChecking_ = false;
    bool resendLoading_ = false;
    int resendSecondsLeft_ = 0;
    std::optional<QString> approvalError_;
    bool approvalChecking_ = false;
};

} // namespace vesk
