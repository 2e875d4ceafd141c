#pragma once

#include <optional>

#include "Recording/MicCapture.h"

namespace vesk {

/// A microphone that a test drives: deliver() hands a buffer to the callback while started.
class FakeMicCapture final : public MicCapture {
public:
    explicit FakeMicCapture(OnBuffer onBuffer) : onBuffer_(std::move(onBuffer)) {}

    /// When set, start() fails with this message.
    std::optional<std::string> startFailure;
    bool running = false;
    int stopCalls = 0;

    void start() override
    {
        if (startFailure)
            throw MicCaptureError(*startFailure);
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

private:
    OnBuffer onBuffer_;
};

} // namespace vesk
