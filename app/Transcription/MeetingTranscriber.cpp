#include "Transcription/MeetingTranscriber.h"

#include <cmath>
#include <coroutine>

#include "Database/MediaRepository.h"
#include "Cloud/ExchangeError.h"
#include "Log/Log.h"
#include "Transcription/PauseHold.h"
#include "Transcription/StatusRetry.h"
#include "Transcription/TranscriptionError.h"

namespace vesk {
namespace {

/// The wait progress while the service works: it rises quickly at first and never reaches 0.9,
/// so the bar moves without promising an end. Each tick counts as 0.3 s of nominal time.
class ProgressTicker {
public:
    ProgressTicker(const TimerFactory &timers, StageCallback onStage, std::chrono::milliseconds interval)
        : timer_(timers([this, onStage = std::move(onStage)] {
            elapsed_ += 0.3;
            onStage(TranscriptionStage::transcribing(0.9 * (1.0 - std::exp(-elapsed_ / 15.0))));
        }))
    {
        timer_->start(interval, true);
    }

private:
    std::unique_ptr<Timer> timer_;
    double elapsed_ = 0;
};

/// Suspends the coroutine until a timer of `timers` has run `duration`. Copies share the one
/// timer, which lives as long as any of them.
class TimerSleep {
public:
    TimerSleep(const TimerFactory &timers, std::chrono::milliseconds duration)
        : timers_(timers), duration_(duration), timer_(std::make_shared<std::unique_ptr<Timer>>())
    {
    }
    bool await_ready() const { return false; }
    void await_suspend(std::coroutine_handle<> waiting)
    {
        *timer_ = timers_([waiting] { waiting.resume(); });
        (*timer_)->start(duration_, false);
    }
    void await_resume() const {}

private:
    const TimerFactory &timers_;
    std::chrono::milliseconds duration_;
    std::shared_ptr<std::unique_ptr<Timer>> timer_;
};

} // namespace

MeetingTranscriber::MeetingTranscriber(CloudTranscriber &cloud, MediaRepository &repository)
    : MeetingTranscriber(cloud, repository, Timing())
{
}

MeetingTranscriber::MeetingTranscriber(CloudTranscriber &cloud, MediaRepository &repository, Timing timing,
                                       TimerFactory timers)
    : cloud_(cloud)
    , repository_(repository)
    , timing_(timing)
    , timers_(std::move(timers))
    , log_(log::logger("com.getvesk.transcription", "MeetingTranscriber"))
{
}

MeetingTranscriber::~MeetingTranscriber() = default;

QCoro::Task<Transcript> MeetingTranscriber::run(TranscriptionJob job, StageCallback onStage, JobCheck shouldAbort,
                                                JobCheck shouldPause)
{
    const auto started = std::chrono::steady_clock::now();
    log_->info("Start transcription: {}", job.displayName);
    if (shouldAbort())
        throw TranscriptionError::aborted();

    std::optional<PendingJobRecord> pending;
    try {
        pending = repository_.loadPendingJob(job.id);
    } catch (const std::exception &error) {
        // Without the row the job is simply sent again.
        log_->warn("loadPendingJob failed: {}", error.what());
    }

    QString cloudJobID;
    if (pending) {
        cloudJobID = QString::fromStdString(pending->cloudJobId);
        // Stored unchecked by an earlier version: it can be asked about nowhere, so it goes.
        if (!CloudTranscriber::isUsableJobID(cloudJobID)) {
            forgetPendingJob(job.id);
            throw cloud::ExchangeError::unreadable(QStringLiteral("the stored job id is not usable"));
        }
        log_->info("Resuming job {} for {}", pending->cloudJobId, job.displayName);
    } else {
        if (co_await waitWhilePaused(shouldPause, shouldAbort))
            throw TranscriptionError::aborted();
        UploadProgress progress = [onStage](double fraction) { onStage(TranscriptionStage::uploading(fraction)); };
        QCoro::Task<QString> upload =
            cloud_.submitTranscription(job.sourceURL, QString::fromStdString(job.language), std::move(progress));
        cloudJobID = co_await std::move(upload);
        try {
            repository_.savePendingJob(job.id, cloudJobID.toStdString(), now(), job.language);
        } catch (const std::exception &error) {
            // The job still runs; only a restart in the middle would upload it again.
            log_->warn("savePendingJob failed: {}", error.what());
        }
    }

    onStage(TranscriptionStage::transcribing(0));
    std::vector<TranscriptSegment> segments;
    {
        const ProgressTicker ticker(timers_, onStage, timing_.tickInterval);
        try {
            segments = co_await pollUntilDone(cloudJobID, job.sourceURL, shouldAbort, shouldPause);
        } catch (const WaitEnded &ended) {
            if (ended.dropJob)
                forgetPendingJob(job.id);
            std::rethrow_exception(ended.error);
        }
    }
    // A cancel that met the finished job keeps its result, which is already paid for; only an
    // item that is gone has nowhere to keep it.
    if (shouldAbort() && !itemExists(job.id)) {
        forgetPendingJob(job.id);
        throw TranscriptionError::aborted();
    }

    Transcript transcript{"nova-2", job.language, segments.empty() ? 0 : segments.back().endMs, now(),
                          std::move(segments)};
    // A failing save keeps the row, so the next start fetches the finished job again.
    repository_.saveTranscript(transcript, job.id);
    forgetPendingJob(job.id);

    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    log_->info("Cloud transcription done in {:.1f} s, {} segments", seconds, transcript.segments.size());
    co_return transcript;
}

QCoro::Task<std::vector<TranscriptSegment>> MeetingTranscriber::pollUntilDone(QString jobID,
                                                                             std::filesystem::path recordingURL,
                                                                             JobCheck shouldAbort,
                                                                             JobCheck shouldPause)
{
    const auto aborted = [] { return WaitEnded{std::make_exception_ptr(TranscriptionError::aborted()), true}; };
    // How long the requests have been failing in a row: the pauses between them as timed, the
    // requests as they lasted. Time held for dictation does not count.
    std::chrono::milliseconds failing{0};
    std::chrono::milliseconds pause = timing_.pollInterval;
    int failuresInARow = 0;
    for (;;) {
        if (co_await sleepUnlessAborted(pause, shouldAbort))
            throw aborted();
        if (failuresInARow > 0)
            failing += pause;
        if (co_await waitWhilePaused(shouldPause, shouldAbort))
            throw aborted();
        const auto asked = std::chrono::steady_clock::now();
        std::exception_ptr failure;
        try {
            std::optional<std::vector<TranscriptSegment>> segments = co_await cloud_.pollJob(jobID, recordingURL);
            if (segments)
                co_return std::move(*segments);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure) {
            failuresInARow = 0;
            failing = std::chrono::milliseconds::zero();
            pause = timing_.pollInterval;
            log_->debug("job {} still pending\u2026", jobID.toStdString());
            continue;
        }
        failing += std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
        std::string cause;
        const StatusRetry::Verdict verdict = StatusRetry::judge(failure, cause);
        if (verdict != StatusRetry::Verdict::retry)
            throw WaitEnded{failure, verdict == StatusRetry::Verdict::endDroppingJob};
        std::optional<std::chrono::seconds> retryAfter;
        try {
            std::rethrow_exception(failure);
        } catch (const TranscriberError &error) {
            retryAfter = error.retryAfter();
        } catch (...) {
        }
        pause = StatusRetry::delay(++failuresInARow, timing_.pollInterval, retryAfter);
        // The service has not been reachable for long: the job may well be done there, so it
        // stays for the next start.
        if (failing + pause > timing_.failingLimit)
            throw WaitEnded{failure, false};
        log_->warn("status of job {} failed ({}), asking again in {:.1f} s", jobID.toStdString(), cause,
                   std::chrono::duration<double>(pause).count());
    }
}

QCoro::Task<bool> MeetingTranscriber::sleepUnlessAborted(std::chrono::milliseconds duration, JobCheck shouldAbort)
{
    std::chrono::milliseconds left = duration;
    for (;;) {
        if (shouldAbort())
            co_return true;
        if (left <= std::chrono::milliseconds::zero())
            co_return false;
        const std::chrono::milliseconds step = std::min(left, pauseCheckInterval);
        TimerSleep sleep(timers_, step);
        co_await sleep;
        left -= step;
    }
}

bool MeetingTranscriber::itemExists(const Uuid &id)
{
    try {
        return repository_.mediaItem(id).has_value();
    } catch (const std::exception &error) {
        log_->warn("mediaItem failed: {}", error.what());
        return true;
    }
}

void MeetingTranscriber::forgetPendingJob(const Uuid &id)
{
    try {
        repository_.deletePendingJob(id);
    } catch (const std::exception &error) {
        log_->warn("deletePendingJob failed: {}", error.what());
    }
}

} // namespace vesk
