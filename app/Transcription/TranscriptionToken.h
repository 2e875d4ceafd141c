#pragma once

#include <atomic>

namespace vesk {

/// The cancel request of one running job: set by the queue on the UI thread, read by the
/// engine from any thread. A new token is made for every job that starts.
class TranscriptionToken {
public:
    void cancel() { cancelled_.store(true); }
    bool isCancelled() const { return cancelled_.load(); }

private:
    std::atomic<bool> cancelled_{false};
};

} // namespace vesk
