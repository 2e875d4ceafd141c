#pragma once

#include <memory>

#include "Recording/EchoProcessor.h"

namespace webrtc {
class AudioProcessing;
}

namespace vesk {

/// The echo canceller of webrtc-audio-processing, with every other stage off. The delay
/// between the two streams is found by the library itself.
class WebRtcEchoProcessor final : public EchoProcessor {
public:
    /// Nothing when the library refuses the rate (it takes 8, 16, 32 and 48 kHz).
    static std::unique_ptr<WebRtcEchoProcessor> create(int sampleRate);
    ~WebRtcEchoProcessor() override;

    void processRender(float *frame) override;
    void processCapture(const float *frame, float *out) override;

private:
    WebRtcEchoProcessor(std::unique_ptr<webrtc::AudioProcessing> apm, int sampleRate);

    std::unique_ptr<webrtc::AudioProcessing> apm_;
    int sampleRate_;
};

} // namespace vesk
