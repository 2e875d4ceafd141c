/*
 * Records float samples from one source and passes them on in bounded pieces. The constructor
 * connects and waits until the stream is ready or has failed; from then on onRead() delivers
 * samples and onState() reports a loss, both on the event thread. The running flag separates the
 * two phases: a failure during setup is thrown, a later one goes to the failure callback. The
 * context must outlive the stream, which keeps a reference to it and locks it on destruction.
 */
#include "Platform/Pulse/PulseRecordStream.h"

#include <algorithm>

namespace vesk::platform {

PulseRecordStream::PulseRecordStream(PulseContext &pulse, const std::string &source,
                                     std::uint32_t sampleRate, std::uint32_t channels,
                                     std::chrono::milliseconds fragment, OnSamples onSamples, OnFailure onFailure)
    : pulse_(pulse), channels_(channels), onSamples_(std::move(onSamples)), onFailure_(std::move(onFailure))
{
    pa_sample_spec sampleFormat{};
    sampleFormat.format = PA_SAMPLE_FLOAT32LE;
    sampleFormat.rate = sampleRate;
    sampleFormat.channels = static_cast<std::uint8_t>(channels);
    // Checked before the lock and the stream exist, so this throw has nothing to release.
    if (!pa_sample_spec_valid(&sampleFormat))
        throw PulseError("invalid sample format");

    PulseContext::Lock lock(pulse_);
    stream_ = pa_stream_new(pulse_.context(), "Vesk capture", &sampleFormat, nullptr);
    if (stream_ == nullptr)
        throw PulseError(pulse_.lastError());
    // Set before connecting, since waitUntil() below is woken by the signal that onState() sends.
    pa_stream_set_state_callback(stream_, onState, this);
    pa_stream_set_read_callback(stream_, onRead, this);

    // Without an explicit fragment size the server hands over about two seconds at once.
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    // The length is converted to bytes: 100 ms of mono at 48000 Hz is 4800 frames of 4 bytes, so
    // 19200.
    attr.fragsize = static_cast<std::uint32_t>(
        pa_usec_to_bytes(pa_usec_t(fragment.count()) * PA_USEC_PER_MSEC, &sampleFormat));
    // The first flag lets the server adapt the source's latency to the fragment size; the second
    // keeps it from moving the stream to another source.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);

    std::string failure;
    if (pa_stream_connect_record(stream_, source.c_str(), &attr, flags) < 0) {
        failure = pulse_.lastError();
    } else if (!pulse_.waitUntil([this] {
                   const pa_stream_state_t state = pa_stream_get_state(stream_);
                   return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
               })) {
        failure = PulseContext::noAnswer;
    } else if (pa_stream_get_state(stream_) != PA_STREAM_READY) {
        failure = pulse_.lastError();
    }
    if (!failure.empty()) {
        // The destructor will not run after a throw, so the stream is taken down here, callbacks
        // first, so that disconnecting does not call into this object.
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_set_read_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
        stream_ = nullptr;
        throw PulseError(failure);
    }
    running_ = true;
}

PulseRecordStream::~PulseRecordStream()
{
    // With the lock held no callback is in progress, and once they are cleared none can start.
    PulseContext::Lock lock(pulse_);
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
}

void PulseRecordStream::onState(pa_stream *stream, void *userdata)
{
    auto *self = static_cast<PulseRecordStream *>(userdata);
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (self->running_ && (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED)) {
        // Cleared before the callback, so one stream reports at most one failure.
        self->running_ = false;
        if (self->onFailure_)
            self->onFailure_(state == PA_STREAM_FAILED ? self->pulse_.lastError() : "stream terminated");
    }
    self->pulse_.signal();
}

void PulseRecordStream::onRead(pa_stream *stream, std::size_t, void *userdata)
{
    auto *self = static_cast<PulseRecordStream *>(userdata);
    const std::size_t frameBytes = sizeof(float) * self->channels_;
    while (pa_stream_readable_size(stream) > 0) {
        const void *data = nullptr;
        std::size_t bytes = 0;
        // Zero bytes mean the buffer is empty; nothing was taken, so there is nothing to drop. A
        // hole has a length but no data and must still be dropped, or the loop would meet it
        // again.
        if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0)
            return;
        // A hole (no data) is skipped: it carries no samples.
        if (data != nullptr && self->onSamples_) {
            const auto *samples = static_cast<const float *>(data);
            std::size_t frames = bytes / frameBytes;
            while (frames > 0) {
                // A read of 10000 frames goes out as 4096, 4096 and 1808.
                const auto piece = static_cast<std::uint32_t>(std::min<std::size_t>(frames, maximumFramesPerBuffer));
                self->onSamples_(samples, piece);
                samples += std::size_t(piece) * self->channels_;
                frames -= piece;
            }
        }
        // The samples point into the library's buffer and are valid only until this call, so a
        // handler has to copy what it keeps.
        pa_stream_drop(stream);
    }
}

} // namespace vesk::platform
