/*
 * Checks the two decisions of StatusRetry against tables: what a failed status request means for
 * the job, and how long to wait before asking again. Each test passes its rows straight to the
 * static function, so no clock, network or event loop takes part and no row depends on another.
 * The expected texts and times are written out in the rows, so a changed message or cap makes a
 * row fail.
 */
#include <filesystem>
#include <stdexcept>

#include <gtest/gtest.h>

#include "Cloud/CloudReply.h"
#include "Transcription/StatusRetry.h"
#include "Transcription/TranscriberError.h"

using namespace vesk;
using namespace std::chrono_literals;
using Verdict = StatusRetry::Verdict;

namespace {

// One row for judge(): a failure already packed as an exception_ptr, as a caller that caught it
// would hold it, and the two results it must give.
struct JudgeCase {
    const char *name;
    std::exception_ptr failure;
    Verdict verdict;
    // Compared with a std::string, so the characters count and not the pointer.
    const char *cause;
};

// The rows sit on both sides of the status rules: 500 and 599 are retried, 404 and 410 drop the
// job, while 401, 403 and 408 keep it. The runtime_error and the thrown int 42 get past the
// handlers for the project's own error types and reach the two general ones.
TEST(StatusRetryTest, OnlyTheServicesOwnWordEndsTheJob)
{
    const JudgeCase cases[] = {
        {"no answer", std::make_exception_ptr(cloud::ExchangeError(cloud::ExchangeError::Kind::transport,
                                                                   QStringLiteral("Connection refused"))),
         Verdict::retry, "Connection refused"},
        {"time-out", std::make_exception_ptr(cloud::ExchangeError(cloud::ExchangeError::Kind::timedOut)),
         Verdict::retry, "The request timed out."},
        {"cut answer", std::make_exception_ptr(cloud::ExchangeError(cloud::ExchangeError::Kind::cutShort)),
         Verdict::retry, "The connection closed before the whole answer arrived."},
        {"answer not kept", std::make_exception_ptr(cloud::ExchangeError(cloud::ExchangeError::Kind::answerNotKept)),
         Verdict::retry, "The cloud service's answer could not be stored while it arrived."},
        {"500", std::make_exception_ptr(TranscriberError::http(500)), Verdict::retry, "Proxy returned HTTP 500"},
        {"503", std::make_exception_ptr(TranscriberError::http(503)), Verdict::retry, "Proxy returned HTTP 503"},
        {"599", std::make_exception_ptr(TranscriberError::http(599)), Verdict::retry, "Proxy returned HTTP 599"},
        {"429", std::make_exception_ptr(TranscriberError::http(429, 5s)), Verdict::retry, "Proxy returned HTTP 429"},
        {"404", std::make_exception_ptr(TranscriberError::http(404)), Verdict::endDroppingJob, "Proxy returned HTTP 404"},
        {"410", std::make_exception_ptr(TranscriberError::http(410)), Verdict::endDroppingJob, "Proxy returned HTTP 410"},
        {"failed", std::make_exception_ptr(TranscriberError::jobFailed("bad audio")), Verdict::endDroppingJob,
         "The cloud service could not transcribe the recording: bad audio"},
        {"done without transcript", std::make_exception_ptr(TranscriberError(TranscriberError::Kind::noTranscript)),
         Verdict::endDroppingJob, "No transcript in response"},
        {"done with a result of another form",
         std::make_exception_ptr(cloud::ExchangeError::unreadable(QStringLiteral("missing key \"metadata\""))),
         Verdict::endDroppingJob, "The cloud service's answer could not be read: missing key \"metadata\""},
        {"401", std::make_exception_ptr(TranscriberError::http(401)), Verdict::endKeepingJob, "Proxy returned HTTP 401"},
        {"403", std::make_exception_ptr(TranscriberError::http(403)), Verdict::endKeepingJob, "Proxy returned HTTP 403"},
        {"408", std::make_exception_ptr(TranscriberError::http(408)), Verdict::endKeepingJob, "Proxy returned HTTP 408"},
        {"302", std::make_exception_ptr(TranscriberError::http(302)), Verdict::endKeepingJob, "Proxy returned HTTP 302"},
        {"not HTTP", std::make_exception_ptr(TranscriberError::http(0)), Verdict::endKeepingJob, "Proxy returned HTTP 0"},
        {"address", std::make_exception_ptr(TranscriberError(TranscriberError::Kind::invalidURL)),
         Verdict::endKeepingJob, "Invalid proxy URL"},
        {"too large", std::make_exception_ptr(cloud::ExchangeError(cloud::ExchangeError::Kind::tooLarge)),
         Verdict::endKeepingJob, "The cloud service's answer was too large."},
        {"keyring", std::make_exception_ptr(cloud::ExchangeError(cloud::ExchangeError::Kind::keyringTimedOut)),
         Verdict::endKeepingJob,
         "The system keyring did not answer in time. Make sure it is running and unlocked, then try again."},
        {"anything else", std::make_exception_ptr(std::runtime_error("disk")), Verdict::endKeepingJob, "disk"},
        {"not an exception", std::make_exception_ptr(42), Verdict::endKeepingJob, "unknown error"},
    };
    for (const JudgeCase &row : cases) {
        // Fresh for each row, so a text left by the row before cannot pass for this one's.
        std::string cause;
        // EXPECT rather than ASSERT: a failing row is reported by its name and the rows after it
        // still run.
        EXPECT_EQ(StatusRetry::judge(row.failure, cause), row.verdict) << row.name;
        EXPECT_EQ(cause, row.cause) << row.name;
    }
}

struct DelayCase {
    int failures;
    std::chrono::milliseconds pollInterval;
    // Nothing here differs from 0s. After four failures at a 3 s poll, nothing gives the backoff
    // of 24 s, whereas 0s takes the place of the backoff and is raised to 3 s.
    std::optional<std::chrono::seconds> retryAfter;
    std::chrono::milliseconds expected;
};

// Five failures at 3 s mean four doublings, 48 s; a sixth would give 96 s and is cut to 60 s. At
// 20 ms, thirteen failures mean twelve doublings, 81,920 ms, cut likewise.
TEST(StatusRetryTest, BackoffDoublesToAMinuteAndHonoursRetryAfterWithinItsCap)
{
    // The largest int shows that the doubling stops at the cap instead of overflowing, and
    // seconds::max() that the service's number is compared before it is converted to milliseconds.
    const DelayCase cases[] = {
        {1, 3s, std::nullopt, 3s},
        {2, 3s, std::nullopt, 6s},
        {3, 3s, std::nullopt, 12s},
        {5, 3s, std::nullopt, 48s},
        {6, 3s, std::nullopt, 60s},
        {1000, 3s, std::nullopt, 60s},
        {std::numeric_limits<int>::max(), 3s, std::nullopt, 60s},
        {1, 20ms, std::nullopt, 20ms},
        {13, 20ms, std::nullopt, 60s},
        {1, 90s, std::nullopt, 90s},  // the poll interval is never shortened
        {4, 90s, std::nullopt, 90s},
        {1, 3s, 20s, 20s},
        {7, 3s, 20s, 20s},
        {1, 3s, 0s, 3s},              // never sooner than the poll interval
        {1, 3s, 300s, 300s},
        {1, 3s, 86400s, 300s},        // a day is cut to five minutes
        {1, 3s, std::chrono::seconds::max(), 300s},
    };
    // These rows have no name, so a failure is told by its count and poll interval.
    for (const DelayCase &row : cases)
        EXPECT_EQ(StatusRetry::delay(row.failures, row.pollInterval, row.retryAfter), row.expected)
            << row.failures << " failures, poll " << row.pollInterval.count() << " ms";
}

} // namespace
