#pragma once

namespace vesk {

/// An acoustic echo canceller that works on one 10 ms mono frame at a time.
class EchoProcessor {
public:
    virtual ~EchoProcessor() = default;
    /// Gives the far-end (loudspeaker) frame; may change it in place.
    virtual void processRender(float *frame) = 0;
    /// Gives the near-end (microphone) frame and receives it with the echo removed.
    virtual void processCapture(const float *frame, float *out) = 0;
};

} // namespace vesk
