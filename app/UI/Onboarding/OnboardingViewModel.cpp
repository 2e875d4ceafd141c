/*
 * Drives the first-run flow through one current step. Step changes go through moveTo, which
 * switches the account and hotkey parts on or off before it tells the view. "Continue" uses the
 * account's values at once if a fetch has confirmed them and otherwise runs a fetch in a
 * coroutine; a sign-out discards that confirmation. The coroutines hold a QPointer, since the
 * screen can be destroyed while they wait. After getStarted the step is frozen.
 */
#include "UI/Onboarding/OnboardingViewModel.h"

#include "Cloud/AuthManager.h"
#include "Permissions/PermissionsManager.h"
#include "Settings/AppSettings.h"

namespace vesk {

// The step callback reaches `hotkey_` and `step_`, which are declared after `account_`; `account_`
// must therefore not call it while it is being constructed.
OnboardingViewModel::OnboardingViewModel(Services services, std::function<void()> onDone, QObject *parent)
    : QObject(parent)
    , services_(std::move(services))
    , onDone_(std::move(onDone))
    , microphone_(PermissionKind::microphone, services_.permissions)
    , screen_(PermissionKind::screenRecording, services_.permissions)
    , accessibility_(PermissionKind::accessibility, services_.permissions)
    , account_({services_.auth, services_.settings, services_.desktop, services_.timers, services_.now},
               [this](OnboardingStep step) { moveTo(step); })
    , hotkey_({services_.settings, services_.transcriber, services_.devices, services_.auth, services_.recorder,
               services_.micGain, services_.timers, services_.dictationHeld})
    , relaunchVisible_(relaunchVisible())
{
    connect(&services_.auth, &AuthManager::isAuthenticatedChanged, this, &OnboardingViewModel::signedInChanged);
    for (const auto signal : {&PermissionsManager::accessibilityChanged,
                              &PermissionsManager::accessibilityRequestedThisSessionChanged})
        connect(&services_.permissions, signal, this, [this] {
            // Both signals end here, and one grant request can raise both; the cached value turns
            // them into a single notification per real change.
            const bool visible = relaunchVisible();
            if (visible == relaunchVisible_)
                return;
            relaunchVisible_ = visible;
            emit relaunchVisibleChanged();
        });
}

OnboardingViewModel::~OnboardingViewModel() = default;

QVariantList OnboardingViewModel::stepDots() const
{
    QVariantList dots;
    for (int i = 0; i < onboardingStepCount; ++i)
        dots.append(i <= stepIndex());
    return dots;
}

bool OnboardingViewModel::relaunchVisible() const
{
    const PermissionsManager &permissions = services_.permissions;
    return permissions.accessibilityRequestedThisSession() && permissions.accessibility() != PermissionStatus::granted;
}

void OnboardingViewModel::appeared()
{
    if (appeared_)
        return;
    appeared_ = true;
    if (services_.settings.onboardingResumesAfterPermissions()) {
        // Cleared before going on, so the resume happens for one start only.
        services_.settings.setOnboardingResumesAfterPermissions(false);
        continueFromPermissions();
        return;
    }
    // Only brings the account up to date for "Continue"; the step stays.
    if (services_.auth.isAuthenticated())
        refreshOnAppearance(QPointer(this));
}

QCoro::Task<> OnboardingViewModel::refreshOnAppearance(QPointer<OnboardingViewModel> self)
{
    const OnboardingAccountFetch fetch =
        co_await fetchOnboardingAccount(self->services_.auth, self->services_.settings.proxyBaseURL());
    // Only success is recorded: a failure leaves the flag as it was, and "Continue" then fetches
    // for itself.
    if (self && fetch.account.fetched)
        self->accountFetched_ = true;
}

void OnboardingViewModel::continueFromPermissions()
{
    if (step_ != OnboardingStep::permissions || continueChecking_)
        return;
    AuthManager &auth = services_.auth;
    if (!auth.isAuthenticated()) {
        moveTo(OnboardingStep::auth);
        return;
    }
    // The literal `true` for `fetched` is justified by `accountFetched_`, and signedInChanged
    // resets that flag when the account goes.
    if (accountFetched_) {
        moveTo(onboarding_rule::stepForAccount({true, auth.emailVerified(), auth.isApproved(), true}));
        return;
    }
    // Not fetched yet, or the fetch failed: unknown values must not wave the user past the
    // verification and the approval.
    continueChecking_ = true;
    emit continueCheckingChanged();
    fetchAndContinue(QPointer(this));
}

QCoro::Task<> OnboardingViewModel::fetchAndContinue(QPointer<OnboardingViewModel> self)
{
    const OnboardingAccountFetch fetch =
        co_await fetchOnboardingAccount(self->services_.auth, self->services_.settings.proxyBaseURL());
    // The wait may outlive the screen, so nothing of `self` may be touched before this test.
    if (!self)
        co_return;
    self->continueChecking_ = false;
    emit self->continueCheckingChanged();
    self->accountFetched_ = fetch.account.fetched;
    // The outcome is handed over before the move, so the verification step already has its error
    // when it appears. Signed out, the error is dropped, because the user lands on `auth`.
    self->account_.showFetchOutcome(fetch.account.signedIn ? fetch.error : std::optional<QString>());
    self->moveTo(onboarding_rule::stepForAccount(fetch.account));
}

void OnboardingViewModel::relaunch()
{
    // Onboarding is not done yet: the new instance goes on from the next step instead of
    // skipping the account and hotkey steps.
    services_.settings.setOnboardingResumesAfterPermissions(true);
    services_.permissions.quitAndRelaunch();
}

void OnboardingViewModel::getStarted()
{
    if (done_)
        return;
    // Set before the callback: a repeated call returns above, and a fetch that answers late cannot
    // switch the hotkey test on again through moveTo.
    done_ = true;
    account_.setVerifyStepShown(false);
    hotkey_.setActive(false);
    onDone_();
}

void OnboardingViewModel::moveTo(OnboardingStep step)
{
    if (done_ || step == step_)
        return;
    // The step is stored first and announced last, so a listener of stepChanged finds both parts
    // already matching it.
    step_ = step;
    account_.setVerifyStepShown(step_ == OnboardingStep::verifyEmail);
    hotkey_.setActive(step_ == OnboardingStep::hotkey);
    emit stepChanged();
}

void OnboardingViewModel::signedInChanged()
{
    if (services_.auth.isAuthenticated())
        return;
    accountFetched_ = false;
    // The steps past signing in need an account; a fetch whose token the service refused
    // signed the user out under them.
    if (step_ == OnboardingStep::verifyEmail || step_ == OnboardingStep::awaitingApproval
        || step_ == OnboardingStep::hotkey)
        moveTo(OnboardingStep::auth);
}

} // namespace vesk
