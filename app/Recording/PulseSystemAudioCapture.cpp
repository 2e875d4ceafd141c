#include "Recording/PulseSystemAudioCapture.h"

#include <cmath>

#include "Log/Log.h"
#include "Platform/Pulse/PulseContext.h"
#include "Platform/Pulse/PulseRecordStream.h"

namespace vesk {

using platform::PulseContext;

namespace {

struct MonitorQuery {
    PulseContext *pulse;
    std::string defaultSink;
    std::string monitor;
};

void onServer(pa_context *, const pa_server_info *info, void *userdata)
{
    auto *query = static_cast<MonitorQuery *>(userdata);
    if (info != nullptr && info->default_sink_name != nullptr)
        query->defaultSink = info->default_sink_name;
    query->pulse->signal();
}

void onSink(pa_context *, const pa_sink_info *info, int eol, void *userdata)
{
    auto *query = static_cast<MonitorQuery *>(userdata);
    if (eol != 0) {
        query->pulse->signal();
        return;
    }
    if (info->monitor_source_name != nullptr)
        query->monitor = info->monitor_source_name;
}

} // namespace

PulseSystemAudioCapture::PulseSystemAudioCapture(double sampleRate, std::uint32_t channels, OnBuffer onBuffer,
                                                 OnError onError)
    : sampleRate_(sampleRate), channels_(channels), onBuffer_(std::move(onBuffer)), onError_(std::move(onError)),
      log_(log::logger("com.getvesk.recording", "SystemAudioCapture"))
{
}

PulseSystemAudioCapture::~PulseSystemAudioCapture()
{
    stop();
}

void PulseSystemAudioCapture::start()
{
    if (!std::isfinite(sampleRate_) || sampleRate_ < 1 || sampleRate_ > PA_RATE_MAX || channels_ < 1
        || channels_ > PA_CHANNELS_MAX)
        throw SystemCaptureError("Invalid sample format");
    const auto rate = static_cast<std::uint32_t>(std::lround(sampleRate_));

    std::unique_ptr<PulseContext> pulse;
    try {
        pulse = std::make_unique<PulseContext>("Vesk system audio", "system-audio-capture");
    } catch (const platform::PulseError &error) {
        throw SystemCaptureError(error.what());
    }

    MonitorQuery query{pulse.get(), {}, {}};
    {
        PulseContext::Lock lock(*pulse);
        pulse->await(pa_context_get_server_info(pulse->context(), onServer, &query));
        if (!query.defaultSink.empty())
            pulse->await(pa_context_get_sink_info_by_name(pulse->context(), query.defaultSink.c_str(), onSink, &query));
    }
    if (query.monitor.empty())
        throw SystemCaptureError::noOutputDevice();

    const platform::AudioFormat format{double(rate), channels_, true};
    try {
        stream_ = std::make_unique<platform::PulseRecordStream>(
            *pulse, query.monitor, rate, channels_,
            [this, format](const float *samples, std::uint32_t frames) {
                onBuffer_(platform::AudioPcmBuffer::copied(format, samples, frames));
            },
            [this](const std::string &message) {
                log_->error("system audio stream stopped with error: {}", message);
                onError_(SystemCaptureError(message));
            });
    } catch (const platform::PulseError &error) {
        throw SystemCaptureError(error.what());
    }
    pulse_ = std::move(pulse);
    log_->info("capturing {} at {} Hz, {} channel(s)", query.monitor, rate, channels_);
}

void PulseSystemAudioCapture::stop()
{
    stream_.reset();
    pulse_.reset();
}

} // namespace vesk
