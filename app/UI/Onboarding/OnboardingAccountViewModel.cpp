/*
 * Runs the account steps of onboarding: signing in or registering, verifying the email address and
 * waiting for approval. Each check fetches the account, hands the result to the onboarding rules
 * and either moves to the step they name through the moveTo callback or shows why it stays. The
 * work runs in coroutines that hold the view model by QPointer and look at it again after each
 * wait, because it may be gone by then. Busy flags keep a second check or resend from starting
 * while one is running.
 */
#include "UI/Onboarding/OnboardingAccountViewModel.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <limits>

#include "Cloud/AuthManager.h"
#include "Cloud/VerificationResend.h"
#include "Settings/AppSettings.h"
#include "UI/Controls/DesktopServices.h"

namespace vesk {
namespace {

// The countdown is shown in whole seconds, so one tick a second is enough.
constexpr std::chrono::milliseconds resendTickInterval{1000};

QString failureText(const std::exception &error)
{
    return QString::fromStdString(error.what());
}

} // namespace

// Refreshes first and then reads the manager's state, so the answer is the refreshed one. The URL
// is taken by value because the coroutine outlives the caller's temporary.
QCoro::Task<OnboardingAccountFetch> fetchOnboardingAccount(AuthManager &auth, QString proxyBaseURL)
{
    co_await auth.refreshAccount(proxyBaseURL);
    OnboardingAccountFetch fetch;
    fetch.account.signedIn = auth.isAuthenticated();
    fetch.account.emailVerified = auth.emailVerified();
    fetch.account.approved = auth.isApproved();
    if (fetch.account.signedIn)
        fetch.error = auth.accountError();
    // Only a signed-in account without an error counts as fetched. This keeps "not verified" apart
    // from "could not find out", where the flags may be out of date.
    fetch.account.fetched = fetch.account.signedIn && !fetch.error;
    co_return fetch;
}

OnboardingAccountViewModel::OnboardingAccountViewModel(Services services, std::function<void(OnboardingStep)> moveTo,
                                                       QObject *parent)
    : QObject(parent)
    , services_(std::move(services))
    , moveTo_(std::move(moveTo))
    , resendTick_(services_.timers([this] { updateResendCountdown(); }))
    , form_(services_.auth, services_.settings,
            [this](SignInForm::Mode mode) { return afterSignIn(QPointer(this), mode); })
{
    connect(&form_, &SignInForm::changed, this, &OnboardingAccountViewModel::formChanged);
    AuthManager &auth = services_.auth;
    connect(&auth, &AuthManager::userEmailChanged, this, &OnboardingAccountViewModel::accountChanged);
    connect(&auth, &AuthManager::userEmailChanged, this, &OnboardingAccountViewModel::verifyChanged);
    connect(&auth, &AuthManager::lastVerificationResendAtChanged, this,
            &OnboardingAccountViewModel::updateResendCountdown);
    // A resend made before this object existed may still be counting down, and no signal will tell
    // of it.
    updateResendCountdown();
}

OnboardingAccountViewModel::~OnboardingAccountViewModel() = default;

QString OnboardingAccountViewModel::authSubtitle() const
{
    return form_.authMode() == SignInForm::Mode::SignIn ? QStringLiteral("Sign in to your account")
                                                         : QStringLiteral("Create your account");
}

QString OnboardingAccountViewModel::verifySymbol() const
{
    return accountUnchecked_ ? QStringLiteral("exclamationmark.triangle.fill") : QStringLiteral("envelope.badge.fill");
}

QString OnboardingAccountViewModel::verifyTitle() const
{
    return accountUnchecked_ ? QStringLiteral("Couldn't check") : QStringLiteral("Check your inbox");
}

QString OnboardingAccountViewModel::verifiedTitle() const
{
    return accountUnchecked_ ? checkAgainTitle() : QStringLiteral("I've verified, continue");
}

QString OnboardingAccountViewModel::verifyMessage() const
{
    if (accountUnchecked_)
        return QStringLiteral("Vesk could not look up your account, so it cannot tell whether your email address is "
                              "verified yet. Check your connection, then check again.");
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
    // Falls back to a bare mail link, so that the button still opens a message if the filled-in
    // one cannot be built.
    if (!url.isValid())
        return QUrl(QStringLiteral("mailto:") + QString::fromLatin1(supportAddress));
    return url;
}

// An error means the account could not be checked; no error clears both the warning and its text.
void OnboardingAccountViewModel::showFetchOutcome(const std::optional<QString> &error)
{
    setVerifyState(error.has_value(), error);
}

// Both fields change before the one signal, so a listener never sees the new title with the old
// error. Setting the same values again stays silent.
void OnboardingAccountViewModel::setVerifyState(bool accountUnchecked, std::optional<QString> error)
{
    if (accountUnchecked == accountUnchecked_ && error == verifyError_)
        return;
    accountUnchecked_ = accountUnchecked;
    verifyError_ = std::move(error);
    emit verifyChanged();
}

// The timer's own state tells whether the step is shown, so repeated calls do nothing. The count
// is refreshed before the timer starts; otherwise a stale number would stand for the first second.
void OnboardingAccountViewModel::setVerifyStepShown(bool shown)
{
    if (shown == resendTick_->isActive())
        return;
    if (!shown) {
        resendTick_->stop();
        return;
    }
    updateResendCountdown();
    resendTick_->start(resendTickInterval, true);
}

QCoro::Task<> OnboardingAccountViewModel::afterSignIn(QPointer<OnboardingAccountViewModel> self, SignInForm::Mode mode)
{
    if (!self)
        co_return;
    // A new account goes to the verification step without a fetch, and what an earlier check left
    // there is cleared. Signing in has to ask first, as the account may already be verified or
    // approved.
    if (mode == SignInForm::Mode::Register) {
        self->setVerifyState(false, std::nullopt);
        self->moveTo_(OnboardingStep::verifyEmail);
        co_return;
    }
    const OnboardingAccountFetch fetch =
        co_await fetchOnboardingAccount(self->services_.auth, self->services_.settings.proxyBaseURL());
    if (!self)
        co_return;
    self->showFetchOutcome(fetch.account.signedIn ? fetch.error : std::optional<QString>());
    self->moveTo_(onboarding_rule::stepForAccount(fetch.account));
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

// self is used unchecked before the first wait because the caller has just made it from a live
// object; after the wait it has to be tested.
QCoro::Task<> OnboardingAccountViewModel::runVerificationCheck(QPointer<OnboardingAccountViewModel> self)
{
    const OnboardingAccountFetch fetch =
        co_await fetchOnboardingAccount(self->services_.auth, self->services_.settings.proxyBaseURL());
    if (!self)
        co_return;
    // The rule comes first and a step it names wins. Only when it names none does the error decide
    // between "could not check" and "not verified yet".
    if (const std::optional<OnboardingStep> next = onboarding_rule::afterVerificationCheck(fetch.account))
        self->moveTo_(*next);
    else if (fetch.error)
        // A fetch that failed says nothing about the address: the step says it could not check.
        self->setVerifyState(true, fetch.error);
    else
        self->setVerifyState(false, QString::fromLatin1(notVerifiedMessage));
    self->verifyChecking_ = false;
    emit self->verifyChanged();
}

void OnboardingAccountViewModel::resend()
{
    // Refused while a request is running and while the countdown has seconds left, whatever the
    // button shows.
    if (resendLoading_ || resendSecondsLeft_ > 0)
        return;
    verifyError_.reset();
    emit verifyChanged();
    assign(resendLoading_, true, &OnboardingAccountViewModel::resendChanged);
    runResend(QPointer(this));
}

QCoro::Task<> OnboardingAccountViewModel::runResend(QPointer<OnboardingAccountViewModel> self)
{
    // The failure is kept in a local until self has been tested, because the object may be gone
    // whether the request succeeded or threw.
    std::optional<QString> failure;
    try {
        co_await self->services_.auth.resendVerification(self->services_.settings.proxyBaseURL());
    } catch (const std::exception &error) {
        failure = failureText(error);
    }
    if (!self)
        co_return;
    if (failure)
        self->assign(self->verifyError_, failure, &OnboardingAccountViewModel::verifyChanged);
    self->assign(self->resendLoading_, false, &OnboardingAccountViewModel::resendChanged);
}

void OnboardingAccountViewModel::updateResendCountdown()
{
    const std::int64_t left =
        verificationResendSecondsLeft(services_.auth.lastVerificationResendAt(), services_.now());
    // Capped before narrowing to int: 3,000,000,000 seconds would become 2,147,483,647 instead of
    // wrapping to a negative number, which would read as no wait at all.
    assign(resendSecondsLeft_, int(std::min<std::int64_t>(left, std::numeric_limits<int>::max())),
           &OnboardingAccountViewModel::resendChanged);
}

// Unlike signOut, this also empties the form and the verification messages, since they belong to
// the address being given up.
void OnboardingAccountViewModel::useAnotherEmail()
{
    services_.auth.signOut();
    verifyError_.reset();
    accountUnchecked_ = false;
    emit verifyChanged();
    form_.clear();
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
    // An account that was looked up but is not yet approved carries no error, so the step then
    // stays without a message; only a failed fetch shows one.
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
