#pragma once

#include <memory>
#include <vector>

#include "Recording/EchoProcessor.h"

namespace vesk {

/// Removes the loudspeaker echo from the microphone of a meeting recording. Takes blocks of
/// any length, cuts them into 10 ms frames for the echo processor and hands back exactly as
/// many samples per call as it receives: the processed microphone signal, delayed by less
/// than one frame (the delay is filled with zeros when it grows). Not thread-safe.
class EchoCanceller {
public:
    /// With the webrtc echo canceller; a rate it refuses makes a pass-through canceller.
    explicit EchoCanceller(int sampleRate);
    /// With the given processor; none makes a pass-through canceller.
    EchoCanceller(int sampleRate, std::unique_ptr<EchoProcessor> processor);

    /// Overwrites `capture` (microphone) with the echo-cancelled signal, using `reference`
    /// (the system audio of the same moment). Both hold `count` samples.
    void cancelEcho(float *capture, const float *reference, int count);

    int frameSize() const { return frameSize_; }

private:
    std::unique_ptr<EchoProcessor> processor_;
    int frameSize_;
    std::vector<float> refFifo_;
    std::vector<float> capFifo_;
    std::vector<float> outFifo_;
    std::vector<float> block_;
};

} // namespace vesk
