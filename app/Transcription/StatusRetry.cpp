/*
 * Sorts the failure of one status request into what happens to the waiting job, and works out the
 * pause before the next request. The sorting rethrows the stored exception and goes by its type,
 * then by its kind or HTTP status. The pause follows either the number of failures or the
 * service's own figure. Neither function keeps state, so the caller counts the failures in a row
 * and passes them in.
 */
#include "Transcription/StatusRetry.h"

#include <algorithm>

#include "Cloud/CloudReply.h"
#include "Transcription/TranscriberError.h"

namespace vesk {

// `failure` must hold an exception: rethrowing a null pointer is undefined. Every handler fills
// `cause`, whatever the verdict.
StatusRetry::Verdict StatusRetry::judge(const std::exception_ptr &failure, std::string &cause)
{
    try {
        std::rethrow_exception(failure);
    } catch (const cloud::ExchangeError &error) {
        cause = error.what();
        switch (error.kind()) {
        case cloud::ExchangeError::Kind::transport:
        case cloud::ExchangeError::Kind::timedOut:
        case cloud::ExchangeError::Kind::cutShort:
        case cloud::ExchangeError::Kind::answerNotKept:
            return Verdict::retry;
        case cloud::ExchangeError::Kind::unreadableAnswer:
            // A result the service has finished but that does not have the expected form:
            // asking again brings the same result.
            return Verdict::endDroppingJob;
        case cloud::ExchangeError::Kind::tooLarge:
        case cloud::ExchangeError::Kind::keyringUnavailable:
        case cloud::ExchangeError::Kind::keyringTimedOut:
            return Verdict::endKeepingJob;
        }
        // A kind without a case above lands here and keeps the job, the choice that loses nothing.
        return Verdict::endKeepingJob;
    } catch (const TranscriberError &error) {
        cause = error.what();
        switch (error.kind()) {
        case TranscriberError::Kind::httpError:
            if (error.status() >= 500 || error.status() == 429)
                return Verdict::retry;
            if (error.status() == 404 || error.status() == 410)
                return Verdict::endDroppingJob;
            return Verdict::endKeepingJob;
        case TranscriberError::Kind::jobFailed:
        case TranscriberError::Kind::noTranscript:
            return Verdict::endDroppingJob;
        default:
            return Verdict::endKeepingJob;
        }
    } catch (const std::exception &error) {
        cause = error.what();
        return Verdict::endKeepingJob;
    } catch (...) {
        cause = "unknown error";
        return Verdict::endKeepingJob;
    }
}

std::chrono::milliseconds StatusRetry::delay(int failuresInARow, std::chrono::milliseconds pollInterval,
                                             std::optional<std::chrono::seconds> retryAfter)
{
    if (retryAfter) {
        // Compared in seconds first: a service's number may be too large for milliseconds.
        if (*retryAfter >= std::chrono::duration_cast<std::chrono::seconds>(maximumRetryAfter))
            return std::max(maximumRetryAfter, pollInterval);
        return std::max<std::chrono::milliseconds>(*retryAfter, pollInterval);
    }
    std::chrono::milliseconds wait = pollInterval;
    // Stops as soon as the cap is reached, so a huge count cannot overflow the wait: 3 s grows to
    // 6, 12, 24, 48 and 96 s, then stays.
    for (int failure = 1; failure < failuresInARow && wait < maximumBackoff; ++failure)
        wait *= 2;
    // A poll interval above the cap wins: 90 s stays 90 s, while 96 s grown from 3 s is cut to 60
    // s.
    return std::min(wait, std::max(maximumBackoff, pollInterval));
}

} // namespace vesk
