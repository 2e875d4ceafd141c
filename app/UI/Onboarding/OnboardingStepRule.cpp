/*
 * Pure decisions from an account snapshot to a step: sign-in is tested first, then `fetched`, and
 * only then a reported value, so for a signed-in user an old `true` opens nothing.
 */
#include "UI/Onboarding/OnboardingStepRule.h"

namespace vesk::onboarding_rule {

OnboardingStep stepForAccount(const OnboardingAccount &account)
{
    if (!account.signedIn)
        return OnboardingStep::auth;
    if (!account.fetched || account.emailVerified == false)
        return OnboardingStep::verifyEmail;
    if (account.approved == false)
        return OnboardingStep::awaitingApproval;
    return OnboardingStep::hotkey;
}

std::optional<OnboardingStep> afterVerificationCheck(const OnboardingAccount &account)
{
    if (!account.signedIn)
        return OnboardingStep::auth;
    // `!= true` also stays on an unreported value; stepForAccount's `== false` lets one pass.
    if (!account.fetched || account.emailVerified != true)
        return std::nullopt;
    return account.approved == false ? OnboardingStep::awaitingApproval : OnboardingStep::hotkey;
}

std::optional<OnboardingStep> afterApprovalCheck(const OnboardingAccount &account)
{
    if (!account.signedIn)
        return OnboardingStep::auth;
    if (!account.fetched || account.approved != true)
        return std::nullopt;
    return OnboardingStep::hotkey;
}

} // namespace vesk::onboarding_rule
