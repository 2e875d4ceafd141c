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
#include "UI/Onboarding/OnboardingStepRule.h"
#include "UI/Profile/SignInForm.h"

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
/// and the reset in the error line of the form (SignInForm), the check and the resend in the
/// verify step's message line, the approval check in the approval step's.
class OnboardingAccountViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Part of the onboarding")
    Q_PROPERTY(QString productName READ productName CONSTANT)
    Q_PROPERTY(vesk::SignInForm *form READ form CONSTANT)
    Q_PROPERTY(QString authSubtitle READ authSubtitle NOTIFY formChanged)
    Q_PROPERTY(bool accountUnchecked READ accountUnchecked NOTIFY verifyChanged)
    Q_PROPERTY(QString verifySymbol READ verifySymbol NOTIFY verifyChanged)
    Q_PROPERTY(QString verifyTitle READ verifyTitle NOTIFY verifyChanged)
    Q_PROPERTY(QString verifyMessage READ verifyMessage NOTIFY verifyChanged)
    Q_PROPERTY(QString verifyError READ verifyError NOTIFY verifyChanged)
    Q_PROPERTY(bool verifyChecking READ verifyChecking NOTIFY verifyChanged)
    Q_PROPERTY(QString verifiedTitle READ verifiedTitle NOTIFY verifyChanged)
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
    /// The sign-in form: after a registration the verify step follows; after a sign-in the
    /// account is looked at first.
    SignInForm *form() { return &form_; }
    QString authSubtitle() const;

    /// The account could not be fetched: the verify step says so and offers to check again
    /// instead of asking to look in the inbox, since the address may well be verified.
    bool accountUnchecked() const { return accountUnchecked_; }
    QString verifySymbol() const;
    QString verifyTitle() const;
    /// Rich text: the signed-in address in bold, escaped; while the account is unchecked, why
    /// the step is shown.
    QString verifyMessage() const;
    QString verifyError() const { return verifyError_.value_or(QString()); }
    bool verifyChecking() const { return verifyChecking_; }
    /// The step's main button, which checks the account either way.
    QString verifiedTitle() const;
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

    /// The account was looked at: after a failure (its error) the verify step says that the
    /// account could not be checked; after a success it asks to look in the inbox again.
    void showFetchOutcome(const std::optional<QString> &error);
    /// The resend's countdown ticks once a second while the verify step is shown.
    void setVerifyStepShown(bool shown);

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
    static QCoro::Task<> afterSignIn(QPointer<OnboardingAccountViewModel> self, SignInForm::Mode mode);
    static QCoro::Task<> runVerificationCheck(QPointer<OnboardingAccountViewModel> self);
    static QCoro::Task<> runResend(QPointer<OnboardingAccountViewModel> self);
    static QCoro::Task<> runApprovalCheck(QPointer<OnboardingAccountViewModel> self);
    void updateResendCountdown();
    /// The verify step's face and message line at once.
    void setVerifyState(bool accountUnchecked, std::optional<QString> error);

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

    SignInForm form_;
    std::optional<QString> verifyError_;
    bool accountUnchecked_ = false;
    bool verifyChecking_ = false;
    bool resendLoading_ = false;
    int resendSecondsLeft_ = 0;
    std::optional<QString> approvalError_;
    bool approvalChecking_ = false;
};

} // namespace vesk
