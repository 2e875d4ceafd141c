#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include <spdlog/logger.h>

namespace vesk {

/// The one "a dictation is running" flag. The dictation controller sets it for the length of
/// a dictation; running transcription jobs hold their work while it is set. A flag, not a
/// count: a second begin changes nothing and one end clears it.
class TranscriptionCoordinator {
public:
    TranscriptionCoordinator();

    /// Sets the flag; logs "Dictation began — meeting transcription will pause".
    void beginDictation();
    /// Clears the flag; logs "Dictation ended — meeting transcription resumes".
    void endDictation();

    /// A check that reads the flag's current value, callable from any thread. It holds the
    /// flag itself, not the coordinator, so one check taken when a job starts serves the
    /// job's whole life.
    std::function<bool()> shouldPause() const;

private:
    std::shared_ptr<std::atomic<bool>> gate_;
    std::shared_ptr<spdlog::logger> log_;
};

} // namespace vesk
