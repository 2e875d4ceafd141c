#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include <QDateTime>

namespace vesk {

/// How long after a successful resend of the verification e-mail the screens offer no other.
inline constexpr std::chrono::seconds verificationResendCooldown{300};

/// The whole seconds of the cool-down left at `now` after a resend at `lastResendAt`
/// (AuthManager::lastVerificationResendAt): 300 minus the elapsed seconds, truncated toward
/// zero, and never below 0; 0 without a resend. It counts 300 … 1 and is 0 from 300 seconds
/// on; a clock set back lengthens it.
std::int64_t verificationResendSecondsLeft(const std::optional<QDateTime> &lastResendAt, const QDateTime &now);

} // namespace vesk
