#pragma once

#include <chrono>
#include <memory>

#include <QString>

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
/// so that after a restart the same job is waited for again instead of being uploaded twice.
/// The transcript is saved before that row goes: a result the service has already produced is
/// never lost to a failing save. Every other end of the job (done, failed, cancelled, timed
/// out) removes the row; only the end of the program leaves it.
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
        /// How long the service may keep a job pending before the job fails.
        std::chrono::milliseconds waitLimit{CloudTranscriber::jobWaitLimit};
    };

    MeetingTranscriber(CloudTranscriber &cloud, MediaRepository &repository);
    MeetingTranscriber(CloudTranscriber &cloud, MediaRepository &repository, Timing timing);
    ~MeetingTranscriber() override;

    QCoro::Task<Transcript> run(TranscriptionJob job, StageCallback onStage, JobCheck shouldAbort,
                                JobCheck shouldPause) override;

private:
    /// Asks for the job's status every pollInterval until it is done; throws aborted() at a
    /// cancel request and TranscriberError jobTimedOut after waitLimit.
    QCoro::Task<std::vector<TranscriptSegment>> pollUntilDone(QString jobID, std::filesystem::path recordingURL,
                                                             JobCheck shouldAbort, JobCheck shouldPause);
    void forgetPendingJob(const Uuid &id);

    CloudTranscriber &cloud_;
    MediaRepository &repository_;
    Timing timing_;
    std::shared_ptr<spdlog::logger> log_;
};

} // namespace vesk
