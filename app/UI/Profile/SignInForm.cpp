/*
 * Runs the sign-in, registration and password-reset requests from typed fields and reports each
 * state change through the single changed() signal. A submit or reset call checks that it is
 * allowed, sets the busy flag, then hands copies of the fields to a static coroutine. That
 * coroutine holds the form only through a QPointer and tests it after each wait, because the form
 * may be destroyed meanwhile.
 */
#include "UI/Profile/SignInForm.h"

#include <exception>

#include "Cloud/AuthManager.h"
#include "Settings/AppSettings.h"
#include "UI/Controls/RequestFailure.h"

namespace vesk {
SignInForm::SignInForm(AuthManager &auth, AppSettings &settings, AfterSuccess afterSuccess, QObject *parent)
    : QObject(parent)
    , auth_(auth)
    , settings_(settings)
    , afterSuccess_(std::move(afterSuccess))
{
}

void SignInForm::setAuthMode(Mode mode)
{
    // An equal value emits nothing, so a QML binding that writes back what it just read cannot
    // loop.
    if (mode_ == mode)
        return;
    mode_ = mode;
    emit changed();
}

void SignInForm::setAuthEmail(const QString &email)
{
    if (email_ == email)
        return;
    email_ = email;
    emit changed();
}

void SignInForm::setAuthPassword(const QString &password)
{
    if (password_ == password)
        return;
    password_ = password;
    emit changed();
}

QString SignInForm::submitTitle() const
{
    return mode_ == Mode::Register ? createAccountTitle() : signInTitle();
}

bool SignInForm::submitEnabled() const
{
    return !busy_ && !email_.isEmpty() && !password_.isEmpty();
}

bool SignInForm::forgotEnabled() const
{
    return !busy_ && !email_.isEmpty();
}

void SignInForm::clear()
{
    // Clears the members directly, so emptying both fields emits one signal rather than the
    // setters' two.
    if (email_.isEmpty() && password_.isEmpty())
        return;
    email_.clear();
    password_.clear();
    emit changed();
}

void SignInForm::submit()
{
    if (!submitEnabled())
        return;
    error_.reset();
    busy_ = true;
    emit changed();
    // The request goes with the values of this moment; the fields stay editable meanwhile.
    runSubmit(QPointer(this), mode_, email_, password_);
}

// Parameters are taken by value because the coroutine outlives its caller's arguments; references
// could dangle after the first wait.
QCoro::Task<> SignInForm::runSubmit(QPointer<SignInForm> self, Mode mode, QString email, QString password)
{
    AuthManager &auth = self->auth_;
    const QString address = self->settings_.proxyBaseURL();
    QCoro::Task<> request =
        mode == Mode::Register ? auth.registerAccount(email, password, address) : auth.signIn(email, password, address);
    const std::optional<QString> failure = co_await requestFailure(std::move(request));
    if (!self)
        co_return;
    // A held text means failure, which keeps the typed password for another try.
    if (failure) {
        self->error_ = failure;
        self->busy_ = false;
        emit self->changed();
        co_return;
    }
    // The form is still busy here, so submit() stays blocked until the owner's follow-up has
    // finished.
    self->setAuthPassword(QString());
    if (self->afterSuccess_) {
        QCoro::Task<> next = self->afterSuccess_(mode);
        co_await std::move(next);
        if (!self)
            co_return;
    }
    self->busy_ = false;
    emit self->changed();
}

void SignInForm::sendForgotPassword()
{
    // forgotEnabled() does not consider forgotSent_, so an earlier success is checked separately.
    if (!forgotEnabled() || forgotSent_)
        return;
    error_.reset();
    busy_ = true;
    emit changed();
    runForgotPassword(QPointer(this), email_);
}

QCoro::Task<> SignInForm::runForgotPassword(QPointer<SignInForm> self, QString email)
{
    const QString address = self->settings_.proxyBaseURL();
    QCoro::Task<> request = self->auth_.forgotPassword(email, address);
    const std::optional<QString> failure = co_await requestFailure(std::move(request));
    if (!self)
        co_return;
    // A refused or lost request must not read as "check your email".
    if (failure)
        self->error_ = failure;
    else
        self->forgotSent_ = true;
    self->busy_ = false;
    emit self->changed();
}

} // namespace vesk
