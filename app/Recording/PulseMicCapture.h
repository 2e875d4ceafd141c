#pragma once

#include <chrono>
#include <memory>

#include <spdlog/logger.h>

#include "Recording/MicCapture.h"

namespace vesk {
namespace platform {
class PulseContext;
class PulseRecordStream;
}

/// Records a PulseAudio source, chosen by its index (AudioInputDevice::id), in its own
/// sample rate and channel count, in buffers of about `fragment` (see PulseRecordStream). Stays on that source: when the source goes away, or the
/// connection to the server breaks, the capture ends and says so through `onLost`.
class PulseMicCapture final : public MicCapture {
public:
    PulseMicCapture(std::uint32_t deviceID, std::chrono::milliseconds fragment, OnBuffer onBuffer, OnLost onLost);
    ~PulseMicCapture() override;

    void start() override;
    void stop() override;

private:
    /// On the event thread: reports the first loss only.
    void lost(Loss loss);

    std::uint32_t deviceID_;
    std::chrono::milliseconds fragment_;
    OnBuffer onBuffer_;
    OnLost onLost_;
    bool lost_ = false;   // event thread only
    std::shared_ptr<spdlog::logger> log_;
    std::unique_ptr<platform::PulseContext> pulse_;
    std::unique_ptr<platform::PulseRecordStream> stream_;
};

} // namespace vesk
