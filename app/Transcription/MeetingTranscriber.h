#pragma once

#include <chrono>
#include <memory>

#include <QString>

#include "Platform/Timer.h"
#include "Transcription/CloudTranscriber.h"
#include "Transcription/FileTranscriber.h"

namespace spdlog {
class logger;
}

namespace vesk {

class MediaRepository;

/// The cloud engine of the transcription queue: uploads the item's audio as a job of the cloud
/// service, waits for the service to finish it and saves the transcript.
///
/// Between the upload and the result the job lives in the library as the item's pending job,
/// so that after a restart the same job is waited for again instead of being uploaded (and
/// paid for) twice. The row goes only when the job is over: its transcript saved, the service
/// saying it failed or does not know it, a result the service finished that is unusable, or a
/// cancel. A job the service keeps pending is asked about for as long as it stays so. A status
/// request that fails on the way (no answer, a cut answer, a time-out, 5xx, 429) is asked again
/// with a growing backoff (StatusRetry) for as long as failingLimit; then, or at any other
/// failure, the wait ends and keeps the row, so the next start asks again. The transcript is
/// saved before the row goes, and a result that arrives together with a cancel is still saved
/// unless the item itself is gone.
///
/// Pausing for dictation holds the waiting for the job; an upload that has begun runs to its
/// end. A cancel request during the upload takes effect when the upload has ended.
class MeetingTranscriber : public FileTranscriber {
public:
    struct Timing {
        /// Between the status requests.
        std::chrono::milliseconds pollInterval{3000};
        /// Between two reports of the rising wait progress.
        std::chrono::milliseconds tickInterval{300};
        /// How long status requests may keep failing in a row before the wait gives up (keeping
        /// the job); an answer that the job is pending starts it over.
        std::chrono::milliseconds failingLimit{std::chrono::hours(2)};
    };

    MeetingTranscriber(CloudTranscriber &cloud, MediaRepository &repository);
    /// `timers` times the waits between status requests and the progress ticks.
    MeetingTranscriber(CloudTranscriber &cloud, MediaRepository &repository, Timing timing,
                       TimerFactory timers = eventLoopTimers());
    ~MeetingTranscriber() override;

    QCoro::Task<Transcript> run(TranscriptionJob job, StageCallback onStage, JobCheck shouldAbort,
                                JobCheck shouldPause) override;

private:
    /// How the wait for a job ended without its segments.
    struct WaitEnded {
        std::exception_ptr error;
        bool dropJob = false;
    };

    /// Asks for the job's status every pollInterval until it is done, riding out passing
    /// failures; throws WaitEnded.
    QCoro::Task<std::vector<TranscriptSegment>> pollUntilDone(QString jobID, std::filesystem::path recordingURL,
                                                             JobCheck shouldAbort, JobCheck shouldPause);
    /// Waits `duration` on the timers; true as soon as a cancel is asked for.
    QCoro::Task<bool> sleepUnlessAborted(std::chrono::milliseconds duration, JobCheck shouldAbort);
    void forgetPendingJob(const Uuid &id);
    /// Whether the item is still in the library; a failing read counts as yes.
    bool itemExists(const Uuid &id);

    CloudTranscriber &cloud_;
    MediaRepository &repository_;
    Timing timing_;
    TimerFactory timers_;
    std::shared_ptr<spdlog::logger> log_;
};

} // namespace vesk
