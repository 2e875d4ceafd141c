#pragma once

#include <functional>
#include <optional>

#include "Recording/SystemAudioCapture.h"

namespace vesk {

/// System audio that a test drives: deliver() hands a buffer over while started, fail()
/// reports a stop by the audio system.
class FakeSystemAudioCapture final : public SystemAudioCapture {
public:
    FakeSystemAudioCapture(OnBuffer onBuffer, OnError onError)
        : onBuffer_(std::move(onBuffer)), onError_(std::move(onError)) {}

    /// When set, start() fails with this error.
    std::optional<SystemCaptureError> startFailure;
    /// Runs inside start().
    std::function<void()> duringStart;
    bool running = false;
    int stopCalls = 0;

    void start() override
    {
        if (duringStart)
            duringStart();
        if (startFailure)
            throw *startFailure;
        running = true;
    }
    void stop() override
    {
        running = false;
        ++stopCalls;
    }
    void deliver(const platform::AudioPcmBuffer &buffer)
    {
        if (running)
            onBuffer_(buffer);
    }
    void fail(const std::string &message) { onError_(SystemCaptureError(message)); }
    void loseServer() { onError_(SystemCaptureError::serverLost("Connection terminated")); }

private:
    OnBuffer onBuffer_;
    OnError onError_;
};

} // namespace vesk
