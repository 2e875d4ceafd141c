#pragma once

#include <memory>

#include <spdlog/logger.h>

#include "Recording/MicCapture.h"

namespace vesk {
namespace platform {
class PulseContext;
class PulseRecordStream;
}

/// Records a PulseAudio source, chosen by its index (AudioInputDevice::id), in its own
/// sample rate and channel count. Stays on that source: when the source goes away the
/// capture ends without a word (the device catalogue notices the loss).
class PulseMicCapture final : public MicCapture {
public:
    PulseMicCapture(std::uint32_t deviceID, OnBuffer onBuffer);
    ~PulseMicCapture() override;

    void start() override;
    void stop() override;

private:
    std::uint32_t deviceID_;
    OnBuffer onBuffer_;
    std::shared_ptr<spdlog::logger> log_;
    std::unique_ptr<platform::PulseContext> pulse_;
    std::unique_ptr<platform::PulseRecordStream> stream_;
};

} // namespace vesk
