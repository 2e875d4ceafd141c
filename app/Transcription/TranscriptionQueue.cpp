/*
 * Runs queued jobs one after another on the UI thread. enqueue() records a job and calls
 * runNext(), which takes the front job and schedules runJob(); that awaits the engine, settles the
 * item's entry and calls runNext() again. A waiting id is in both pendingOrder_ and pendingItems_,
 * the running one is in current_, and a failed one is left in states_ alone. The token serves both
 * as the cancel request and as the identity of one run.
 */
#include "Transcription/TranscriptionQueue.h"

#include <algorithm>

#include <QPointer>
#include <QTimer>

#include "Log/Log.h"
#include "Platform/UiThreadExecutor.h"
#include "Transcription/TranscriptionError.h"

namespace vesk {

TranscriptionQueue::TranscriptionQueue(std::shared_ptr<FileTranscriber> cloudTranscriber,
                                       std::shared_ptr<FileTranscriber> localTranscriber,
                                       TranscriptionCoordinator &coordinator, QObject *parent)
    : QObject(parent)
    , cloudTranscriber_(std::move(cloudTranscriber))
    , localTranscriber_(std::move(localTranscriber))
    , coordinator_(coordinator)
    , log_(log::logger("com.getvesk.transcription", "Queue"))
{
}

std::optional<TranscriptionQueue::State> TranscriptionQueue::state(const Uuid &id) const
{
    const auto entry = states_.find(id);
    if (entry == states_.end())
        return std::nullopt;
    return entry->second;
}

void TranscriptionQueue::enqueue(const TranscriptionJob &job)
{
    // A failed item still has its entry and is turned away here too, until clearError() removes
    // it.
    if (states_.contains(job.id))
        return;
    pendingOrder_.push_back(job.id);
    pendingItems_.insert_or_assign(job.id, job);
    setState(job.id, State::queued());
    log_->info("Enqueued: {}", job.displayName);
    runNext();
}

void TranscriptionQueue::resumePending(const std::vector<TranscriptionJob> &jobs)
{
    for (const TranscriptionJob &job : jobs) {
        log_->info("Resuming pending transcription: {}", job.displayName);
        enqueue(job);
    }
}

void TranscriptionQueue::cancel(const Uuid &id)
{
    // A job counts as running from the moment runNext() picks it, even before its engine starts.
    // Only the token is set here; runJob() removes the entry once the engine has ended.
    if (current_ && current_->id == id) {
        log_->info("Cancelling running job");
        current_->token->cancel();
        return;
    }
    // A failed item is not in this list, so cancelling it leaves its error in place.
    const auto waiting = std::find(pendingOrder_.begin(), pendingOrder_.end(), id);
    if (waiting == pendingOrder_.end())
        return;
    pendingOrder_.erase(waiting);
    pendingItems_.erase(id);
    removeState(id);
}

void TranscriptionQueue::clearError(const Uuid &id)
{
    const auto entry = states_.find(id);
    if (entry != states_.end() && entry->second.kind == State::Kind::error)
        removeState(id);
}

void TranscriptionQueue::itemDeleted(const Uuid &id)
{
    // The mark has to outlast the cancel: an engine may still end with a failure, and runJob()
    // uses the mark to drop that failure instead of showing it.
    if (current_ && current_->id == id)
        current_->itemDeleted = true;
    cancel(id);
    clearError(id);
}

void TranscriptionQueue::runNext()
{
    if (current_ || pendingOrder_.empty())
        return;
    const Uuid id = pendingOrder_.front();
    pendingOrder_.pop_front();
    TranscriptionJob job = pendingItems_.at(id);
    pendingItems_.erase(id);

    auto token = std::make_shared<TranscriptionToken>();
    // Set before setState() emits, so that a slot which enqueues another job finds the queue
    // occupied and does not start a second run.
    current_ = RunningJob{id, token};
    setState(id, State::running(TranscriptionStage::uploading(0)));
    // The job begins on a later turn of the event loop, never inside the call that queued it.
    QTimer::singleShot(0, this, [this, job = std::move(job), token] { runJob(job, token); });
}

// The job and token are taken by value because the coroutine outlives the timer callback that
// passes them.
QCoro::Task<> TranscriptionQueue::runJob(TranscriptionJob job, std::shared_ptr<TranscriptionToken> token)
{
    QPointer<TranscriptionQueue> self(this);
    // Held here so that the engine outlives its run even if the queue goes first.
    const std::shared_ptr<FileTranscriber> engine =
        job.engine == TranscriptionEngine::local ? localTranscriber_ : cloudTranscriber_;
    StageCallback onStage = [self, token](TranscriptionStage stage) {
        uiThreadExecutor()([self, token, stage] {
            if (self)
                self->applyStage(token, stage);
        });
    };
    JobCheck shouldAbort = [token] { return token->isCancelled(); };

    bool cancelled = false;
    std::optional<std::string> failure;
    if (!engine) {
        failure = "This transcription engine is not available.";
    } else {
        try {
            co_await engine->run(job, std::move(onStage), std::move(shouldAbort), coordinator_.shouldPause());
        } catch (const TranscriptionError &error) {
            // An engine that stops without having been asked to has failed, whatever it throws.
            if (error.kind() == TranscriptionError::Kind::aborted && token->isCancelled())
                cancelled = true;
            else
                failure = error.what();
        } catch (const std::exception &error) {
            failure = error.what();
        } catch (...) {
            failure = "Unknown error.";
        }
    }
    // The queue may have been destroyed during the wait, so no member may be touched before this
    // check.
    if (!self)
        co_return;

    const bool itemDeleted = current_->itemDeleted;
    if (cancelled) {
        log_->info("Aborted: {}", job.displayName);
        removeState(job.id);
    } else if (failure) {
        log_->error("Failed: {} \u2014 {}", job.displayName, *failure);
        if (itemDeleted)
            removeState(job.id);
        else
            setState(job.id, State::failed(*failure));
    } else {
        removeState(job.id);
    }
    // Must come before runNext(), which returns at once while current_ is set.
    current_.reset();
    runNext();
}

void TranscriptionQueue::applyStage(const std::shared_ptr<TranscriptionToken> &token, TranscriptionStage stage)
{
    // Tokens are compared, not ids: an item queued again has the same id, and a late report from
    // its first run would otherwise change the second.
    if (!current_ || current_->token != token)
        return;
    const auto entry = states_.find(current_->id);
    if (entry == states_.end() || entry->second.kind != State::Kind::running)
        return;
    setState(current_->id, State::running(stage));
}

void TranscriptionQueue::setState(const Uuid &id, State state)
{
    // An unchanged state sends no signal, for example when an engine first reports uploading at 0,
    // which runNext() has already set.
    const auto entry = states_.find(id);
    if (entry != states_.end() && entry->second == state)
        return;
    states_.insert_or_assign(id, std::move(state));
    emit statesChanged();
}

void TranscriptionQueue::removeState(const Uuid &id)
{
    if (states_.erase(id) > 0)
        emit statesChanged();
}

} // namespace vesk
