/*
 * Runs the account part of onboarding: sign-in or registration, password reset, email verification
 * and the wait for approval. A request that goes to the server first checks its guard, clears the
 * old error, raises a busy flag and signals the change, then launches a coroutine on AuthManager.
 * When that resumes, it either calls moveTo_ with the next step or stores an error, then drops the
 * flag. The coroutines hold the view model through a QPointer, because it may be destroyed while
 * they are suspended, and they test it before writing results.
 */
#include "UI/OnboardingAccountViewModel.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <limits>

#include "Cloud/AuthManager.h"
#include "Cloud/VerificationResend.h"
#include "Settings/AppSettings.h"
#include "UI/DesktopServices.h"

namespace vesk {
namespace {

constexpr std::chrono::milliseconds resendTickInterval{1000};

// fromStdString reads the bytes as UTF-8, so messages with non-ASCII text survive.
QString failureText(const std::exception &error)
{
    return QString::fromStdString(error.what());
}

} // namespace

// Refreshes first, then copies the account state with no further suspension, so the fields
// describe one moment. The AuthManager is held by reference across the await and must outlive the
// task.
QCoro::Task<OnboardingAccountFetch> fetchOnboardingAccount(AuthManager &auth, QString proxyBaseURL)
{
    co_await auth.refreshAccount(proxyBaseURL);
    OnboardingAccountFetch fetch;
    fetch.account.signedIn = auth.isAuthenticated();
    fetch.account.emailVerified = auth.emailVerified();
    fetch.account.approved = auth.isApproved();
    // When signed out, the error is left empty and fetched is false. A signed-in user with an
    // error also gets fetched false, so callers need error to tell the two apart.
    if (fetch.account.signedIn)
        fetch.error = auth.accountError();
    fetch.account.fetched = fetch.account.signedIn && !fetch.error;
    co_return fetch;
}

// The timer factory is taken from services_, since the parameter has already been moved from;
// services_ must therefore be declared before resendTick_ in the class.
OnboardingAccountViewModel::OnboardingAccountViewModel(Services services, std::function<void(OnboardingStep)> moveTo,
                                                       QObject *parent)
    : QObject(parent)
    , services_(std::move(services))
    , moveTo_(std::move(moveTo))
    , resendTick_(services_.timers([this] { updateResendCountdown(); }))
{
    AuthManager &auth = services_.auth;
    connect(&auth, &AuthManager::userEmailChanged, this, &OnboardingAccountViewModel::accountChanged);
    connect(&auth, &AuthManager::lastVerificationResendAtChanged, this,
            &OnboardingAccountViewModel::updateResendCountdown);
    // Picks up a cooldown that was already running before this object existed, without waiting for
    // a signal or a tick.
    updateResendCountdown();
}

OnboardingAccountViewModel::~OnboardingAccountViewModel() = default;

void OnboardingAccountViewModel::setAuthMode(AuthMode mode)
{
    assign(authMode_, mode, &OnboardingAccountViewModel::formChanged);
}

QString OnboardingAccountViewModel::authSubtitle() const
{
    return authMode_ == AuthMode::SignIn ? QStringLiteral("Sign in to your account")
                                         : QStringLiteral("Create your account");
}

void OnboardingAccountViewModel::setAuthEmail(const QString &email)
{
    assign(authEmail_, email, &OnboardingAccountViewModel::formChanged);
}

void OnboardingAccountViewModel::setAuthPassword(const QString &password)
{
    assign(authPassword_, password, &OnboardingAccountViewModel::formChanged);
}

QString OnboardingAccountViewModel::submitTitle() const
{
    return authMode_ == AuthMode::SignIn ? signInModeTitle() : registerModeTitle();
}

// Only emptiness is tested, so a malformed address still reaches the server. submit() uses this
// same test as its guard.
bool OnboardingAccountViewModel::submitEnabled() const
{
    return !authLoading_ && !authEmail_.isEmpty() && !authPassword_.isEmpty();
}

QString OnboardingAccountViewModel::verifyMessage() const
{
    // Shown as styled text for the bold address: the address is the user's own typing, escaped
    // so that it stays text.
    const QString email = services_.auth.userEmail().value_or(QString()).toHtmlEscaped();
    return QStringLiteral("We sent a verification link to<br><b>%1</b><br><br>Click the link in the email, then "
                          "come back here.")
        .arg(email);
}

QString OnboardingAccountViewModel::resendCountdownText() const
{
    return QStringLiteral("Resend in %1s").arg(resendSecondsLeft_);
}

QString OnboardingAccountViewModel::approvalEmail() const
{
    return services_.auth.userEmail().value_or(QString());
}

// Builds a draft whose subject and body are percent-encoded by hand: "a&b" in the address becomes
// "a%26b" and each newline "%0A". StrictMode keeps those escapes as they are.
QUrl OnboardingAccountViewModel::approvalMailtoURL() const
{
    const QString subject = QStringLiteral("Vesk \u2014 request access");
    const QString body = QStringLiteral("Hi Vesk team,\n\nPlease approve my account for access.\n\nEmail: ")
                         + approvalEmail() + QStringLiteral("\n\nThanks!");
    QUrl url;
    url.setScheme(QStringLiteral("mailto"));
    url.setPath(QString::fromLatin1(supportAddress));
    // Everything but the unreserved characters is encoded, so an address holding "&" or "="
    // cannot add query items of its own.
    url.setQuery(QStringLiteral("subject=") + QString::fromLatin1(QUrl::toPercentEncoding(subject))
                     + QStringLiteral("&body=") + QString::fromLatin1(QUrl::toPercentEncoding(body)),
                 QUrl::StrictMode);
    // Falls back to a bare recipient, losing the subject and body but still giving the user a
    // message to write.
    if (!url.isValid())
        return QUrl(QStringLiteral("mailto:") + QString::fromLatin1(supportAddress));
    return url;
}

void OnboardingAccountViewModel::showFetchFailure(const QString &error)
{
    assign(verifyError_, std::optional(error), &OnboardingAccountViewModel::verifyChanged);
}

// The timer's active state doubles as the "step is shown" flag, so repeated calls with the same
// value do nothing.
void OnboardingAccountViewModel::setVerifyStepShown(bool shown)
{
    if (shown == resendTick_->isActive())
        return;
    if (!shown) {
        resendTick_->stop();
        return;
    }
    // No ticks arrive while the step is hidden, so the number may be stale; refresh it now rather
    // than a second later.
    updateResendCountdown();
    resendTick_->start(resendTickInterval, true);
}

void OnboardingAccountViewModel::submit()
{
    // One request at a time: Return in the password field must not start a second sign-in.
    if (!submitEnabled())
        return;
    authError_.reset();
    authLoading_ = true;
    emit formChanged();
    // The task handle is dropped; a QCoro task starts at once and carries on without it. Email and
    // password are passed by value, so edits made during the request do not affect it.
    runSubmit(QPointer(this), authMode_, authEmail_, authPassword_);
}

void OnboardingAccountViewModel::returnPressed()
{
    submit();
}

QCoro::Task<> OnboardingAccountViewModel::runSubmit(QPointer<OnboardingAccountViewModel> self, AuthMode mode,
                                                    QString email, QString password)
{
    AuthManager &auth = self->services_.auth;
    const QString address = self->services_.settings.proxyBaseURL();
    // The failure is carried out of the catch block so that self is tested once, for both
    // outcomes, before any member is touched.
    std::optional<QString> failure;
    try {
        if (mode == AuthMode::Register)
            co_await auth.registerAccount(email, password, address);
        else
            co_await auth.signIn(email, password, address);
    } catch (const std::exception &error) {
        failure = failureText(error);
    }
    if (!self)
        co_return;
    if (failure) {
        self->authError_ = failure;
        self->authLoading_ = false;
        emit self->formChanged();
        co_return;
    }
    // The password is cleared only once the server has accepted it; after a failure it stays for
    // another try.
    self->setAuthPassword(QString());
    // A new registration goes straight to verification. A sign-in may belong to an account at any
    // stage, so its state is fetched to choose the step.
    if (mode == AuthMode::Register) {
        self->moveTo_(OnboardingStep::verifyEmail);
    } else {
        const OnboardingAccountFetch fetch = co_await fetchOnboardingAccount(auth, self->services_.settings.proxyBaseURL());
        if (!self)
            co_return;
        // Members are written after this call, so moveTo_ must not delete the view model
        // synchronously.
        self->moveTo_(onboarding_rule::stepForAccount(fetch.account));
        if (fetch.account.signedIn && fetch.error)
            self->showFetchFailure(*fetch.error);
    }
    // The flag stays up through the second fetch too, which keeps submit() blocked until the step
    // has been chosen.
    self->authLoading_ = false;
    emit self->formChanged();
}

void OnboardingAccountViewModel::sendForgotPassword()
{
    if (!forgotEnabled())
        return;
    authError_.reset();
    forgotSent_ = false;
    // Shares the busy flag with submit(), so a sign-in cannot start while a reset request is
    // running.
    authLoading_ = true;
    emit formChanged();
    runForgotPassword(QPointer(this), authEmail_);
}

QCoro::Task<> OnboardingAccountViewModel::runForgotPassword(QPointer<OnboardingAccountViewModel> self, QString email)
{
    std::optional<QString> failure;
    try {
        co_await self->services_.auth.forgotPassword(email, self->services_.settings.proxyBaseURL());
    } catch (const std::exception &error) {
        failure = failureText(error);
    }
    if (!self)
        co_return;
    // A refused request is no reason to look in the inbox: the error shows and the button stays.
    self->forgotSent_ = !failure;
    // On success failure is empty, so this also clears the error.
    self->authError_ = failure;
    self->authLoading_ = false;
    emit self->formChanged();
}

void OnboardingAccountViewModel::checkVerification()
{
    if (verifyChecking_)
        return;
    verifyError_.reset();
    verifyChecking_ = true;
    emit verifyChanged();
    runVerificationCheck(QPointer(this));
}

QCoro::Task<> OnboardingAccountViewModel::runVerificationCheck(QPointer<OnboardingAccountViewModel> self)
{
    const OnboardingAccountFetch fetch =
        co_await fetchOnboardingAccount(self->services_.auth, self->services_.settings.proxyBaseURL());
    if (!self)
        co_return;
    // An empty result means the user stays on this step and needs a reason shown.
    if (const std::optional<OnboardingStep> next = onboarding_rule::afterVerificationCheck(fetch.account))
        self->moveTo_(*next);
    else
        // A fetch that failed says nothing about the address: its error shows, not "Not verified yet".
        self->verifyError_ = fetch.error.value_or(QString::fromLatin1(notVerifiedMessage));
    self->verifyChecking_ = false;
    emit self->verifyChanged();
}

void OnboardingAccountViewModel::resend()
{
    // Blocks both a second request in flight and one made during the cooldown.
    if (resendLoading_ || resendSecondsLeft_ > 0)
        return;
    verifyError_.reset();
    emit verifyChanged();
    assign(resendLoading_, true, &OnboardingAccountViewModel::resendChanged);
    runResend(QPointer(this));
}

// Success writes nothing about the cooldown here: the countdown follows
// lastVerificationResendAtChanged, connected in the constructor.
QCoro::Task<> OnboardingAccountViewModel::runResend(QPointer<OnboardingAccountViewModel> self)
{
    std::optional<QString> failure;
    try {
        co_await self->services_.auth.resendVerification(self->services_.settings.proxyBaseURL());
    } catch (const std::exception &error) {
        failure = failureText(error);
    }
    if (!self)
        co_return;
    // Without a failure verifyError_ is left alone, as a verification check running alongside may
    // have just set it.
    if (failure)
        self->assign(self->verifyError_, failure, &OnboardingAccountViewModel::verifyChanged);
    self->assign(self->resendLoading_, false, &OnboardingAccountViewModel::resendChanged);
}

// Recomputes from the stored time and the clock instead of subtracting one per tick, so late or
// skipped ticks cause no drift.
void OnboardingAccountViewModel::updateResendCountdown()
{
    const std::int64_t left =
        verificationResendSecondsLeft(services_.auth.lastVerificationResendAt(), services_.now());
    // Clamps before narrowing: with a 32-bit int, 3000000000 becomes 2147483647, whereas a plain
    // cast would give a negative number and let resend() through.
    assign(resendSecondsLeft_, int(std::min<std::int64_t>(left, std::numeric_limits<int>::max())),
           &OnboardingAccountViewModel::resendChanged);
}

// Unlike signOut(), this also empties the form, so the old address is not offered again.
void OnboardingAccountViewModel::useAnotherEmail()
{
    services_.auth.signOut();
    verifyError_.reset();
    emit verifyChanged();
    authEmail_.clear();
    authPassword_.clear();
    emit formChanged();
    moveTo_(OnboardingStep::auth);
}

void OnboardingAccountViewModel::requestAccess()
{
    services_.desktop.openUrl(approvalMailtoURL());
}

void OnboardingAccountViewModel::checkApproval()
{
    if (approvalChecking_)
        return;
    approvalError_.reset();
    approvalChecking_ = true;
    emit approvalChanged();
    runApprovalCheck(QPointer(this));
}

QCoro::Task<> OnboardingAccountViewModel::runApprovalCheck(QPointer<OnboardingAccountViewModel> self)
{
    const OnboardingAccountFetch fetch =
        co_await fetchOnboardingAccount(self->services_.auth, self->services_.settings.proxyBaseURL());
    if (!self)
        co_return;
    // With no next step and no fetch error, approvalError_ stays empty: an account still waiting
    // is not reported as a failure, unlike in runVerificationCheck.
    if (const std::optional<OnboardingStep> next = onboarding_rule::afterApprovalCheck(fetch.account))
        self->moveTo_(*next);
    else
        self->approvalError_ = fetch.error;
    self->approvalChecking_ = false;
    emit self->approvalChanged();
}

void OnboardingAccountViewModel::signOut()
{
    services_.auth.signOut();
    moveTo_(OnboardingStep::auth);
}

} // namespace vesk
