#pragma once

#include <functional>
#include <stdexcept>
#include <string>

#include "Platform/AudioPcmBuffer.h"

namespace vesk {

/// A failure of the system audio capture: no output device, the connection to the audio
/// server broken, or the audio system's own text.
class SystemCaptureError : public std::runtime_error {
public:
    static SystemCaptureError noOutputDevice()
    {
        return SystemCaptureError("No output device found for system audio capture");
    }
    static SystemCaptureError serverLost(const std::string &detail)
    {
        SystemCaptureError error(detail);
        error.serverLost_ = true;
        return error;
    }
    using std::runtime_error::runtime_error;

    bool isServerLost() const { return serverLost_; }

private:
    bool serverLost_ = false;
};

/// Captures the sound the computer plays, at the rate and channel count asked for, as
/// 32-bit float buffers of at most 4096 frames. Buffers and the error callback arrive one
/// at a time, in order, on the capture's own thread "system-audio-capture". While nothing
/// plays, or while the output changes, buffers may stop coming. The capture follows the
/// system's default output: it is not tied to the output it started on.
class SystemAudioCapture {
public:
    using OnBuffer = std::function<void(const platform::AudioPcmBuffer &buffer)>;
    /// Told when the capture stops by itself while running.
    using OnError = std::function<void(const SystemCaptureError &error)>;

    virtual ~SystemAudioCapture() = default;
    /// Starts capturing; returns once buffers can flow. Throws SystemCaptureError.
    virtual void start() = 0;
    /// Ends the capture; nothing arrives after it returns. Returns at once when not running.
    /// Not from the callbacks.
    virtual void stop() = 0;
};

} // namespace vesk
