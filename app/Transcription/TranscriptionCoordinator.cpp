/*
 * Publishes the start and end of a dictation through one shared atomic flag, which the checks from
 * shouldPause() poll; nothing here blocks or notifies a job.
 */
#include "Transcription/TranscriptionCoordinator.h"

#include "Log/Log.h"

namespace vesk {

TranscriptionCoordinator::TranscriptionCoordinator()
    : gate_(std::make_shared<std::atomic<bool>>(false))
    , log_(log::logger("com.getvesk.transcription", "Coordinator"))
{
}

void TranscriptionCoordinator::beginDictation()
{
    gate_->store(true);
    log_->info("Dictation began \u2014 meeting transcription will pause");
}

void TranscriptionCoordinator::endDictation()
{
    gate_->store(false);
    log_->info("Dictation ended \u2014 meeting transcription resumes");
}

std::function<bool()> TranscriptionCoordinator::shouldPause() const
{
    // Captures the shared pointer, not `this`: a check that outlives the coordinator still reads
    // the last value stored.
    return [gate = gate_] { return gate->load(); };
}

} // namespace vesk
