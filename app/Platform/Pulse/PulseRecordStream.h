#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "Platform/Pulse/PulseContext.h"

namespace vesk::platform {

/// A record stream of 32-bit float interleaved samples from one PulseAudio source, read in
/// fragments of a chosen length. Samples and failures arrive on the context's event thread.
class PulseRecordStream {
public:
    /// The most frames handed over in one call; longer reads are cut into pieces.
    static constexpr std::uint32_t maximumFramesPerBuffer = 4096;

    using OnSamples = std::function<void(const float *interleaved, std::uint32_t frames)>;
    using OnFailure = std::function<void(const std::string &message)>;

    /// Connects to the source named `source` (the stream stays on that source) and waits
    /// until it runs. The server hands over about `fragment` of audio at a time: short for a
    /// live stream that must hear a word at once, longer where only the whole matters, since
    /// every fragment wakes the event thread. Call without holding the context's Lock.
    /// Throws PulseError.
    PulseRecordStream(PulseContext &pulse, const std::string &source, std::uint32_t sampleRate,
                      std::uint32_t channels, std::chrono::milliseconds fragment, OnSamples onSamples,
                      OnFailure onFailure);
    /// Disconnects; no callback runs once it returns. Not on the event thread.
    ~PulseRecordStream();
    PulseRecordStream(const PulseRecordStream &) = delete;
    PulseRecordStream &operator=(const PulseRecordStream &) = delete;

private:
    static void onState(pa_stream *stream, void *userdata);
    static void onRead(pa_stream *stream, std::size_t bytes, void *userdata);

    PulseContext &pulse_;
    pa_stream *stream_ = nullptr;
    std::uint32_t channels_;
    bool running_ = false;
    OnSamples onSamples_;
    OnFailure onFailure_;
};

} // namespace vesk::platform
