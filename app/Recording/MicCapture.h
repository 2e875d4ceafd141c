#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

#include "Platform/AudioPcmBuffer.h"

namespace vesk {

/// A microphone capture that could not be set up; the message names the failed step.
class MicCaptureError : public std::runtime_error {
public:
    explicit MicCaptureError(const std::string &message)
        : std::runtime_error("Microphone capture error: " + message), message_(message) {}
    const std::string &message() const { return message_; }

private:
    std::string message_;
};

/// Records one input device. Every buffer holds interleaved 32-bit float samples at the
/// device's own rate and channel count, at most 4096 frames, and arrives on the audio
/// system's capture thread: the callback must return quickly and never wait for the UI.
class MicCapture {
public:
    using OnBuffer = std::function<void(const platform::AudioPcmBuffer &buffer)>;
    /// Why a running capture ended by itself.
    enum class Loss {
        device,   ///< the device went away
        server,   ///< the connection to the audio server broke
    };
    /// Told once, on a thread of the audio system, when a running capture ends by itself.
    using OnLost = std::function<void(Loss loss)>;

    virtual ~MicCapture() = default;
    /// Opens the device and starts delivering. Throws MicCaptureError. Once per object.
    virtual void start() = 0;
    /// Stops delivering and releases the device; no buffer arrives after it returns. Safe
    /// at any time and more than once; not from the buffer callback.
    virtual void stop() = 0;
};

} // namespace vesk
