#pragma once

#include <functional>
#include <optional>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

namespace vesk {

class AppSettings;
class AuthManager;

/// The form that signs in or creates an account and asks for a password-reset mail, shared by
/// the Profile page and the onboarding's account step. The account is the AuthManager's; the
/// form holds what is typed, the mode, the last failure and the busy flag, which keeps a second
/// request from starting while one runs (Return in the password field as well as the button).
/// Every request reads the cloud address from the settings when it starts and runs to its end
/// when the form goes; then only its effect on the account remains.
class SignInForm : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Part of the Profile page and the onboarding")
    Q_PROPERTY(Mode authMode READ authMode WRITE setAuthMode NOTIFY changed)
    Q_PROPERTY(QString signInTitle READ signInTitle CONSTANT)
    Q_PROPERTY(QString createAccountTitle READ createAccountTitle CONSTANT)
    /// The mode switches' names for a screen reader: the submit button is "Sign In" too.
    Q_PROPERTY(QString signInModeName READ signInModeName CONSTANT)
    Q_PROPERTY(QString createAccountModeName READ createAccountModeName CONSTANT)
    Q_PROPERTY(QString emailPlaceholder READ emailPlaceholder CONSTANT)
    Q_PROPERTY(QString passwordPlaceholder READ passwordPlaceholder CONSTANT)
    Q_PROPERTY(QString authEmail READ authEmail WRITE setAuthEmail NOTIFY changed)
    Q_PROPERTY(QString authPassword READ authPassword WRITE setAuthPassword NOTIFY changed)
    Q_PROPERTY(QString authError READ authError NOTIFY changed)
    Q_PROPERTY(bool authLoading READ authLoading NOTIFY changed)
    Q_PROPERTY(QString submitTitle READ submitTitle NOTIFY changed)
    Q_PROPERTY(bool submitEnabled READ submitEnabled NOTIFY changed)
    Q_PROPERTY(bool forgotRowVisible READ forgotRowVisible NOTIFY changed)
    Q_PROPERTY(bool forgotSent READ forgotSent NOTIFY changed)
    Q_PROPERTY(bool forgotEnabled READ forgotEnabled NOTIFY changed)
    Q_PROPERTY(QString forgotTitle READ forgotTitle CONSTANT)
    Q_PROPERTY(QString forgotSentText READ forgotSentText CONSTANT)

public:
    enum class Mode { SignIn, Register };
    Q_ENUM(Mode)

    /// What the owner does after a successful sign-in or registration, while the form still
    /// shows itself busy (the onboarding looks at the account before it moves on). It must not
    /// capture state in a coroutine lambda: the form may go while it runs.
    using AfterSuccess = std::function<QCoro::Task<>(Mode mode)>;

    SignInForm(AuthManager &auth, AppSettings &settings, AfterSuccess afterSuccess = {}, QObject *parent = nullptr);

    Mode authMode() const { return mode_; }
    /// Switches what the main button does; the fields, the error line and the reset
    /// confirmation stay as they are.
    void setAuthMode(Mode mode);
    QString signInTitle() const { return QStringLiteral("Sign In"); }
    QString createAccountTitle() const { return QStringLiteral("Create Account"); }
    QString signInModeName() const { return QStringLiteral("Show the sign-in form"); }
    QString createAccountModeName() const { return QStringLiteral("Show the account creation form"); }
    QString emailPlaceholder() const { return QStringLiteral("Email"); }
    QString passwordPlaceholder() const { return QStringLiteral("Password"); }
    QString authEmail() const { return email_; }
    void setAuthEmail(const QString &email);
    QString authPassword() const { return password_; }
    void setAuthPassword(const QString &password);
    /// Why the last request failed; empty after a successful one and while one runs.
    QString authError() const { return error_.value_or(QString()); }
    /// A sign-in, registration or reset request of the form runs.
    bool authLoading() const { return busy_; }
    QString submitTitle() const;
    /// Both fields hold something (taken as typed, spaces count) and no request runs.
    bool submitEnabled() const;
    bool forgotRowVisible() const { return mode_ == Mode::SignIn; }
    /// The reset mail was asked for successfully; the form sends at most one.
    bool forgotSent() const { return forgotSent_; }
    bool forgotEnabled() const;
    QString forgotTitle() const { return QStringLiteral("Forgot password?"); }
    QString forgotSentText() const { return QStringLiteral("Check your email for a reset link."); }

    /// The main button and Return in the password field: signs in or creates the account with
    /// the fields as typed. Does nothing unless submitEnabled(). Success empties the password;
    /// a failure shows its text.
    Q_INVOKABLE void submit();
    /// "Forgot password?": asks for a reset mail to the typed address. Success shows the
    /// confirmation; a failure shows its text and leaves the link to try again.
    Q_INVOKABLE void sendForgotPassword();
    /// Empties both fields.
    void clear();

signals:
    void changed();

private:
    static QCoro::Task<> runSubmit(QPointer<SignInForm> self, Mode mode, QString email, QString password);
    static QCoro::Task<> runForgotPassword(QPointer<SignInForm> self, QString email);

    AuthManager &auth_;
    AppSettings &settings_;
    AfterSuccess afterSuccess_;
    Mode mode_ = Mode::SignIn;
    QString email_;
    QString password_;
    std::optional<QString> error_;
    bool busy_ = false;
    bool forgotSent_ = false;
};

} // namespace vesk
