#include "Transcription/MeetingTranscriber.h"

#include <cmath>

#include <QTimer>

#include <qcoro/qcorotimer.h>

#include "Database/MediaRepository.h"
#include "Log/Log.h"
#include "Transcription/PauseHold.h"
#include "Transcription/TranscriptionError.h"

namespace vesk {
namespace {

/// The wait progress while the service works: it rises quickly at first and never reaches 0.9,
/// so the bar moves without promising an end. Each tick counts as 0.3 s of nominal time.
class ProgressTicker {
public:
    ProgressTicker(StageCallback onStage, std::chrono::milliseconds interval)
    {
        QObject::connect(&timer_, &QTimer::timeout, [this, onStage = std::move(onStage)] {
            elapsed_ += 0.3;
            onStage(TranscriptionStage::transcribing(0.9 * (1.0 - std::exp(-elapsed_ / 15.0))));
        });
        timer_.start(interval);
    }

private:
    QTimer timer_;
    double elapsed_ = 0;
};

/// Sleeps `duration` on the event loop in short steps; true as soon as a cancel is asked for.
QCoro::Task<bool> sleepUnlessAborted(std::chrono::milliseconds duration, const JobCheck &shouldAbort)
{
    const auto end = std::chrono::steady_clock::now() + duration;
    for (;;) {
        if (shouldAbort())
            co_return true;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left <= std::chrono::milliseconds::zero())
            co_return false;
        co_await QCoro::sleepFor(std::min(left, pauseCheckInterval));
    }
}

} // namespace

MeetingTranscriber::MeetingTranscriber(CloudTranscriber &cloud, MediaRepository &repository)
    : MeetingTranscriber(cloud, repository, Timing())
{
}

MeetingTranscriber::MeetingTranscriber(CloudTranscriber &cloud, MediaRepository &repository, Timing timing)
    : cloud_(cloud)
    , repository_(repository)
    , timing_(timing)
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
        log_->info("Resuming job {} for {}", pending->cloudJobId, job.displayName);
        cloudJobID = QString::fromStdString(pending->cloudJobId);
    } else {
        if (co_await waitWhilePaused(shouldPause, shouldAbort))
            throw TranscriptionError::aborted();
        // Built outside the co_await: GCC 12 copies and destroys the wrong object for a lambda made
        // inside the operand of a co_await.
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
        const ProgressTicker ticker(onStage, timing_.tickInterval);
        try {
            segments = co_await pollUntilDone(cloudJobID, job.sourceURL, shouldAbort, shouldPause);
        } catch (...) {
            forgetPendingJob(job.id);
            throw;
        }
    }
    if (shouldAbort()) {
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
    const auto giveUpAt = std::chrono::steady_clock::now() + timing_.waitLimit;
    for (;;) {
        if (co_await sleepUnlessAborted(timing_.pollInterval, shouldAbort))
            throw TranscriptionError::aborted();
        if (co_await waitWhilePaused(shouldPause, shouldAbort))
            throw TranscriptionError::aborted();
        std::optional<std::vector<TranscriptSegment>> segments = co_await cloud_.pollJob(jobID, recordingURL);
        if (segments)
            co_return std::move(*segments);
        if (std::chrono::steady_clock::now() >= giveUpAt)
            throw TranscriberError(TranscriberError::Kind::jobTimedOut);
        log_->debug("job {} still pending\u2026", jobID.toStdString());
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
