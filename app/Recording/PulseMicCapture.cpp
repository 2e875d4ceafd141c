/*
 * Looks up the source with the given index, opens a record stream in that source's own rate and
 * channel count, and passes each run of samples on as a copied buffer. start() connects, asks for
 * the source and then opens the stream on that connection; stop() takes the two down in reverse. A
 * failed step in start() throws MicCaptureError. Losses come in through callbacks on the event
 * thread, where lost() lets only the first one through.
 */
#include "Recording/PulseMicCapture.h"

#include <fmt/format.h>

#include "Log/Log.h"
#include "Platform/Pulse/PulseContext.h"
#include "Platform/Pulse/PulseRecordStream.h"

namespace vesk {

using platform::PulseContext;

namespace {

struct SourceQuery {
    PulseContext *pulse;
    bool found = false;
    std::string name;
    pa_sample_spec sampleFormat{};
};

void onSource(pa_context *, const pa_source_info *info, int eol, void *userdata)
{
    auto *query = static_cast<SourceQuery *>(userdata);
    // A source that exists brings two calls, one with its info and one with eol set; an unknown
    // index brings only a call with a negative eol. Signalling on eol alone ends the wait in both
    // cases, and `found` tells them apart.
    if (eol != 0) {
        query->pulse->signal();
        return;
    }
    query->found = true;
    // Copied, because the server's info is valid only during this call.
    query->name = info->name;
    query->sampleFormat = info->sample_spec;
}

} // namespace

PulseMicCapture::PulseMicCapture(std::uint32_t deviceID, std::chrono::milliseconds fragment, OnBuffer onBuffer,
                                 OnLost onLost)
    : deviceID_(deviceID), fragment_(fragment), onBuffer_(std::move(onBuffer)), onLost_(std::move(onLost)), log_(log::logger("com.getvesk.recording", "MicCoreAudioCapture"))
{
}

PulseMicCapture::~PulseMicCapture()
{
    stop();
}

void PulseMicCapture::start()
{
    try {
        pulse_ = std::make_unique<PulseContext>("Vesk microphone", "mic-capture");
    } catch (const platform::PulseError &error) {
        throw MicCaptureError(std::string("PulseAudio connection → ") + error.what());
    }

    SourceQuery query{pulse_.get()};
    {
        PulseContext::Lock lock(*pulse_);
        pulse_->await(pa_context_get_source_info_by_index(pulse_->context(), deviceID_, onSource, &query));
        if (!query.found)
            throw MicCaptureError(fmt::format("Select source index={} → {}", deviceID_, pulse_->lastError()));
    }
    const double rate = query.sampleFormat.rate;
    const unsigned channels = query.sampleFormat.channels;
    if (!(rate > 0) || channels == 0)
        throw MicCaptureError(fmt::format("Invalid hardware format: rate={:.1f} channels={}", rate, channels));

    {
        // Set before the stream exists, so that a connection breaking from here on is reported as
        // Loss::server.
        PulseContext::Lock lock(*pulse_);
        pulse_->setOnDisconnected([this] {
            log_->error("connection to the sound server lost");
            lost(Loss::server);
        });
    }
    const platform::AudioFormat format{rate, channels, true};
    try {
        stream_ = std::make_unique<platform::PulseRecordStream>(
            *pulse_, query.name, query.sampleFormat.rate, channels, fragment_,
            [this, format](const float *samples, std::uint32_t frames) {
                onBuffer_(platform::AudioPcmBuffer::copied(format, samples, frames));
            },
            [this](const std::string &message) {
                log_->error("capture ended: {}", message);
                // A broken connection fails every stream after it has said so itself.
                if (pulse_->connected())
                    lost(Loss::device);
            });
    } catch (const platform::PulseError &error) {
        throw MicCaptureError(std::string("Record stream → ") + error.what());
    }
    log_->info("started: deviceID={} sampleRate={:f} channels={}", deviceID_, rate, channels);
}

void PulseMicCapture::lost(Loss loss)
{
    if (lost_)
        return;
    lost_ = true;
    if (onLost_)
        onLost_(loss);
}

void PulseMicCapture::stop()
{
    // The stream was built on *pulse_, so it goes first. Both pointers may be null, which lets
    // stop() run after a failed start, twice, or from the destructor.
    stream_.reset();
    pulse_.reset();
}

} // namespace vesk
