#pragma once

#include <chrono>
#include <exception>
#include <optional>
#include <string>

namespace vesk {

/// What waiting for a cloud job does after one status request failed. A finished, paid job
/// must not be lost to bad weather on the way: only the service's own word that the job failed
/// or does not exist (any more) ends it for good.
struct StatusRetry {
    enum class Verdict {
        retry,          ///< a passing fault: no answer, a cut answer, 5xx, 429; ask again later
        endKeepingJob,  ///< the wait ends with the error, the job stays for the next start
        endDroppingJob, ///< the job is over at the service: "failed", 404, 410, a done job whose
                        ///< result is unusable
    };

    /// The longest wait between two attempts that the growing backoff reaches.
    static constexpr std::chrono::milliseconds maximumBackoff{60'000};
    /// The longest "Retry-After" that is honoured; a longer one is cut to this.
    static constexpr std::chrono::milliseconds maximumRetryAfter{300'000};

    /// The verdict on the failure of a status request; `cause` gets the text the log shows.
    static Verdict judge(const std::exception_ptr &failure, std::string &cause);

    /// The wait before the next attempt after `failuresInARow` (1 or more) failed attempts: the
    /// poll interval, doubled with each further failure up to maximumBackoff; a "Retry-After"
    /// of the service's instead, from the poll interval up to maximumRetryAfter.
    static std::chrono::milliseconds delay(int failuresInARow, std::chrono::milliseconds pollInterval,
                                           std::optional<std::chrono::seconds> retryAfter);
};

} // namespace vesk
