/*
 * Puts the account state held by the AuthManager in the form the page shows and starts its account
 * requests. Account getters read that state afresh on each call, and the manager's change signals
 * are passed on as the page's own. The page itself stores only the busy flags, the last resend
 * error and the cool-down in seconds. Requests run as coroutines that may outlive the page, so
 * they check that it still exists before touching its members.
 */
#include "UI/Profile/ProfileViewModel.h"

#include <algorithm>
#include <exception>
#include <limits>

#include <QPointer>

#include "Cloud/AuthManager.h"
#include "Cloud/VerificationResend.h"
#include "Platform/Formatters.h"
#include "Settings/AppSettings.h"
#include "UI/Controls/RequestFailure.h"

namespace vesk {
ProfileViewModel::ProfileViewModel(Services services, QObject *parent)
    : QObject(parent)
    , services_(std::move(services))
    , form_(services_.auth, services_.settings)
{
    countdown_ = services_.timers([this] { updateCooldown(); });
    AuthManager &auth = services_.auth;
    connect(&auth, &AuthManager::isAuthenticatedChanged, this, &ProfileViewModel::signedInFlagChanged);
    // These signals share one notification, so an account value newly read by a getter needs its
    // change signal in this list.
    for (auto changed : {&AuthManager::userEmailChanged, &AuthManager::emailVerifiedChanged,
                         &AuthManager::accountErrorChanged, &AuthManager::accountLoadingChanged,
                         &AuthManager::dictationBalanceChanged, &AuthManager::fileBalanceChanged,
                         &AuthManager::remainingSecondsChanged})
        connect(&auth, changed, this, &ProfileViewModel::accountChanged);
    connect(&auth, &AuthManager::lastVerificationResendAtChanged, this, &ProfileViewModel::updateCooldown);
    // Picks up a wait begun on an earlier page, for which no signal will come. It needs countdown_
    // to be set already.
    updateCooldown();
    // The account is fetched each time the page comes on screen signed in.
    if (auth.isAuthenticated())
        refreshAccount();
}

ProfileViewModel::~ProfileViewModel() = default;

bool ProfileViewModel::signedIn() const
{
    return services_.auth.isAuthenticated();
}

QString ProfileViewModel::userEmail() const
{
    return services_.auth.userEmail().value_or(QString());
}

bool ProfileViewModel::showsVerifyBanner() const
{
    // An unknown state is an empty optional, which does not equal false, so it shows no banner.
    return services_.auth.emailVerified() == std::optional(false);
}

QString ProfileViewModel::resendCountdownText() const
{
    return cooldown_ > 0 ? QString::number(cooldown_) + QLatin1Char('s') : QString();
}

bool ProfileViewModel::accountLoading() const
{
    return services_.auth.accountLoading();
}

ProfileViewModel::BalanceView ProfileViewModel::balanceView() const
{
    const AuthManager &auth = services_.auth;
    if (auth.accountError())
        return BalanceView::Error;
    // With only one of the two known, the total is shown instead.
    if (auth.dictationBalance() && auth.fileBalance())
        return BalanceView::Kinds;
    return BalanceView::Total;
}

QString ProfileViewModel::balanceError() const
{
    return services_.auth.accountError().value_or(QString());
}

QString ProfileViewModel::balanceText(const std::optional<KindBalance> &balance)
{
    return format::minutesRemaining(balance ? balance->remainingSeconds : std::nullopt);
}

QString ProfileViewModel::dictationBalanceText() const
{
    return balanceText(services_.auth.dictationBalance());
}

QString ProfileViewModel::fileBalanceText() const
{
    return balanceText(services_.auth.fileBalance());
}

QString ProfileViewModel::totalBalanceText() const
{
    const std::optional<std::int64_t> remaining = services_.auth.remainingSeconds();
    // Tested here because the formatter would turn a missing value into "Unlimited".
    return remaining ? format::minutesRemaining(remaining) : QStringLiteral("\u2014");
}

void ProfileViewModel::signOut()
{
    services_.auth.signOut();
}

void ProfileViewModel::recheckVerification()
{
    if (verifyChecking_)
        return;
    // Set before the request starts, so a second click returns above.
    verifyChecking_ = true;
    emit verificationChanged();
    runRecheck();
}

QCoro::Task<> ProfileViewModel::runRecheck()
{
    // Lives in the coroutine's frame and turns null if the page is destroyed during the wait.
    const QPointer<ProfileViewModel> self(this);
    // Never throws; a failed fetch shows in the balance section.
    co_await services_.auth.refreshAccount(services_.settings.proxyBaseURL());
    if (!self)
        co_return;
    verifyChecking_ = false;
    emit verificationChanged();
}

void ProfileViewModel::resendVerification()
{
    if (resendLoading_ || cooldown_ > 0)
        return;
    resendLoading_ = true;
    resendError_.clear();
    emit verificationChanged();
    runResend();
}

QCoro::Task<> ProfileViewModel::runResend()
{
    const QPointer<ProfileViewModel> self(this);
    AuthManager &auth = services_.auth;
    const QString address = services_.settings.proxyBaseURL();
    // A success stamps the account's resend time, which starts the cool-down.
    QCoro::Task<> request = auth.resendVerification(address);
    const std::optional<QString> failure = co_await requestFailure(std::move(request));
    if (!self)
        co_return;
    // No failure gives an empty string, which leaves the error line blank.
    resendError_ = failure.value_or(QString());
    resendLoading_ = false;
    emit verificationChanged();
}

void ProfileViewModel::refreshAccount()
{
    // The lambda captures nothing: its parameters are kept in the coroutine's frame, so the fetch
    // does not depend on the page.
    [](AuthManager &auth, QString address) -> QCoro::Task<> { co_await auth.refreshAccount(address); }(
        services_.auth, services_.settings.proxyBaseURL());
}

void ProfileViewModel::signedInFlagChanged()
{
    emit signedInChanged();
    // Right after a sign-in or registration the account's balances and verification are fetched.
    if (services_.auth.isAuthenticated())
        refreshAccount();
}

void ProfileViewModel::updateCooldown()
{
    // Worked out from the clock, not counted down: 13 s after the stamp gives 287, and a clock 10
    // s before it gives 310.
    const int cooldown = int(verificationResendSecondsLeft(services_.auth.lastVerificationResendAt(), services_.now()));
    // A running tick is left alone, since restarting it would shift its rhythm.
    if (cooldown > 0 && !countdown_->isActive())
        countdown_->start(countdownPeriod, true);
    else if (cooldown == 0)
        countdown_->stop();
    if (cooldown == cooldown_)
        return;
    cooldown_ = cooldown;
    emit cooldownChanged();
}

} // namespace vesk
