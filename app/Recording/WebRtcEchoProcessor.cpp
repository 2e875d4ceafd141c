#include "Recording/WebRtcEchoProcessor.h"

#include <webrtc/common.h>
#include <webrtc/modules/audio_processing/include/audio_processing.h>

namespace vesk {

std::unique_ptr<WebRtcEchoProcessor> WebRtcEchoProcessor::create(int sampleRate)
{
    if (sampleRate != 8000 && sampleRate != 16000 && sampleRate != 32000 && sampleRate != 48000)
        return nullptr;
    webrtc::Config config;
    config.Set<webrtc::ExperimentalAgc>(new webrtc::ExperimentalAgc(false));
    // A longer filter and the library's own delay estimate: the delay between the output
    // stream and the microphone is not known here.
    config.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(true));
    config.Set<webrtc::DelayAgnostic>(new webrtc::DelayAgnostic(true));
    std::unique_ptr<webrtc::AudioProcessing> apm(webrtc::AudioProcessing::Create(config));
    if (!apm)
        return nullptr;
    const webrtc::StreamConfig stream(sampleRate, 1);
    if (apm->Initialize({{stream, stream, stream, stream}}) != webrtc::AudioProcessing::kNoError)
        return nullptr;
    webrtc::EchoCancellation *aec = apm->echo_cancellation();
    if (aec->enable_drift_compensation(false) != webrtc::AudioProcessing::kNoError
        || aec->Enable(true) != webrtc::AudioProcessing::kNoError)
        return nullptr;
    return std::unique_ptr<WebRtcEchoProcessor>(new WebRtcEchoProcessor(std::move(apm), sampleRate));
}

WebRtcEchoProcessor::WebRtcEchoProcessor(std::unique_ptr<webrtc::AudioProcessing> apm, int sampleRate)
    : apm_(std::move(apm)), sampleRate_(sampleRate)
{
}

WebRtcEchoProcessor::~WebRtcEchoProcessor() = default;

void WebRtcEchoProcessor::processRender(float *frame)
{
    const webrtc::StreamConfig stream(sampleRate_, 1);
    const float *source[1] = {frame};
    float *destination[1] = {frame};
    apm_->ProcessReverseStream(source, stream, stream, destination);
}

void WebRtcEchoProcessor::processCapture(const float *frame, float *out)
{
    const webrtc::StreamConfig stream(sampleRate_, 1);
    const float *source[1] = {frame};
    float *destination[1] = {out};
    // The library wants a delay before every capture frame while echo cancellation is on;
    // with its own delay estimate 0 serves.
    apm_->set_stream_delay_ms(0);
    apm_->ProcessStream(source, stream, stream, destination);
}

} // namespace vesk
