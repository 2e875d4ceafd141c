#pragma once

#include <optional>

#include "Recording/MicCapture.h"

namespace vesk {

/// A microphone that a test drives: deliver() hands a buffer to the callback while started,
/// lose() ends it as the audio system would.
class FakeMicCapture final : public MicCapture {
public:
    FakeMicCapture(OnBuffer onBuffer, OnLost onLost) : onBuffer_(std::move(onBuffer)), onLost_(std::move(onLost)) {}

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
    void lose(Loss loss)
    {
        running = false;
        onLost_(loss);
    }

private:
    OnBuffer onBuffer_;
    OnLost onLost_;
};

} // namespace vesk
