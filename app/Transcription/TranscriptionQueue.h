#pragma once

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QObject>

#include <qcoro/qcorotask.h>
#include <spdlog/logger.h>

#include "Models/Uuid.h"
#include "Transcription/FileTranscriber.h"
#include "Transcription/TranscriptionCoordinator.h"
#include "Transcription/TranscriptionJob.h"
#include "Transcription/TranscriptionStage.h"
#include "Transcription/TranscriptionToken.h"

namespace vesk {

/// The one queue through which every transcription of a library item runs: jobs run strictly
/// one at a time, in the order they arrived, each on the engine it names. For every item with
/// a job waiting or running, or whose last job failed, `states()` holds what the screens show;
/// an item without an entry has nothing in the queue. An item has at most one job: a job for
/// an item that already has an entry (also `error`: clear it first) is ignored. Nothing is
/// kept on disk. Lives on the UI thread; every operation is called there.
///
/// Each job gets its own cancel request and the coordinator's pause check. Its engine's stage
/// reports, from whatever thread, are applied on the UI thread while that job is still the
/// running one; later reports are dropped. A job ends without a trace when it succeeds or
/// stops at a cancel the user asked for; any failure, also an engine's "cancelled" that nobody
/// asked for, leaves `error` with the failure's text ("Failed: <name> — <text>" in the log),
/// and the next job starts at once.
class TranscriptionQueue : public QObject {
    Q_OBJECT

public:
    /// What the queue holds for one item.
    struct State {
        enum class Kind { running, error, queued };
        Kind kind = Kind::queued;
        TranscriptionStage stage;  ///< running: the engine's latest report
        std::string error;         ///< error: the failure's description

        static State queued() { return {}; }
        static State running(TranscriptionStage stage) { return {Kind::running, stage, {}}; }
        static State failed(std::string error) { return {Kind::error, {}, std::move(error)}; }

        friend bool operator==(const State &, const State &) = default;
    };

    /// The engines are used through the engine interface only; an engine that this program
    /// does not have (null) fails its jobs with "This transcription engine is not available.".
    TranscriptionQueue(std::shared_ptr<FileTranscriber> cloudTranscriber,
                       std::shared_ptr<FileTranscriber> localTranscriber, TranscriptionCoordinator &coordinator,
                       QObject *parent = nullptr);

    const std::map<Uuid, State> &states() const { return states_; }
    std::optional<State> state(const Uuid &id) const;

    /// Queues the job unless its item already has an entry; logs "Enqueued: <displayName>".
    /// The job starts on a later turn of the event loop, showing running(uploading(0)) until its
    /// engine reports.
    void enqueue(const TranscriptionJob &job);
    /// A waiting job is dropped at once. The running job is asked to stop ("Cancelling running
    /// job") and stays running until its engine ends: with the cancel, nothing is left; with a
    /// transcript, it succeeded; with another failure, the item shows it.
    void cancel(const Uuid &id);
    /// Drops the item's `error` entry; any other entry stays.
    void clearError(const Uuid &id);
    /// The cloud jobs that were in flight when the program last ended; each is logged as
    /// "Resuming pending transcription: <displayName>" and then queued as by enqueue().
    void resumePending(const std::vector<TranscriptionJob> &jobs);
    /// The item is being deleted: its waiting job and its error entry are dropped, its running
    /// job is cancelled, and however that job then ends it leaves no entry for the gone item.
    void itemDeleted(const Uuid &id);

signals:
    void statesChanged();

private:
    struct RunningJob {
        Uuid id;
        std::shared_ptr<TranscriptionToken> token;
        bool itemDeleted = false;
    };

    void runNext();
    QCoro::Task<> runJob(TranscriptionJob job, std::shared_ptr<TranscriptionToken> token);
    /// Applies a stage report, but only while the job that sent it is still the running one.
    void applyStage(const std::shared_ptr<TranscriptionToken> &token, TranscriptionStage stage);
    void setState(const Uuid &id, State state);
    void removeState(const Uuid &id);

    std::map<Uuid, State> states_;
    std::deque<Uuid> pendingOrder_;
    std::map<Uuid, TranscriptionJob> pendingItems_;
    std::optional<RunningJob> current_;
    std::shared_ptr<FileTranscriber> cloudTranscriber_;
    std::shared_ptr<FileTranscriber> localTranscriber_;
    TranscriptionCoordinator &coordinator_;
    std::shared_ptr<spdlog::logger> log_;
};

} // namespace vesk
