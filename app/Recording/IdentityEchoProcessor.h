#pragma once

#include <algorithm>
#include <vector>

#include "Recording/EchoProcessor.h"

namespace vesk {

/// Hands every capture frame back unchanged and records the calls, for tests.
class IdentityEchoProcessor final : public EchoProcessor {
public:
    explicit IdentityEchoProcessor(int frameSize) : frameSize_(frameSize) {}

    /// 'r' for each render frame and 'c' for each capture frame, in call order.
    std::vector<char> calls;
    /// The first sample of every render frame, in order.
    std::vector<float> renderFrameStarts;

    void processRender(float *frame) override
    {
        calls.push_back('r');
        renderFrameStarts.push_back(frame[0]);
    }
    void processCapture(const float *frame, float *out) override
    {
        calls.push_back('c');
        std::copy(frame, frame + frameSize_, out);
    }

private:
    int frameSize_;
};

} // namespace vesk
