#include "Cloud/VerificationResend.h"

#include <algorithm>

namespace vesk {

std::int64_t verificationResendSecondsLeft(const std::optional<QDateTime> &lastResendAt, const QDateTime &now)
{
    if (!lastResendAt)
        return 0;
    // Integer division truncates toward zero, also for a clock that went back.
    const std::int64_t elapsedSeconds = lastResendAt->msecsTo(now) / 1000;
    return std::max<std::int64_t>(0, verificationResendCooldown.count() - elapsedSeconds);
}

} // namespace vesk
