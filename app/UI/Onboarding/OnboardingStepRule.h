#pragma once

#include <optional>

namespace vesk {

/// The onboarding's steps in their fixed order; the value is the step's position.
enum class OnboardingStep { permissions, auth, verifyEmail, awaitingApproval, hotkey };
inline constexpr int onboardingStepCount = 5;

/// What the onboarding knows of the account when it picks the next step.
struct OnboardingAccount {
    bool signedIn = false;
    std::optional<bool> emailVerified;
    std::optional<bool> approved;
    /// The fetch of the account that the decision waited for has answered. Without it the
    /// values are whatever was known before (nothing at all after a start), and a signed-in
    /// user is not let past verification and approval on them.
    bool fetched = false;
};

/// Where the onboarding goes from a step once the account has been looked at. Verification is
/// tested before approval; a value the service did not report counts as given. Signed out,
/// every rule leads to `auth`.
namespace onboarding_rule {

/// "Continue" on the permissions step (also the start after a relaunch from it), and a
/// successful sign-in with the fetch that follows it. An account that could not be fetched
/// goes to `verifyEmail`, whose check fetches it again.
OnboardingStep stepForAccount(const OnboardingAccount &account);
/// "I've verified, continue": nothing (stay) unless the fetch reported the address verified.
std::optional<OnboardingStep> afterVerificationCheck(const OnboardingAccount &account);
/// "Check again": nothing (stay) unless the fetch reported the account approved.
std::optional<OnboardingStep> afterApprovalCheck(const OnboardingAccount &account);

} // namespace onboarding_rule

} // namespace vesk
