#pragma once

#include <memory>

#include <spdlog/logger.h>

#include "Recording/SystemAudioCapture.h"

namespace vesk {
namespace platform {
class PulseContext;
class PulseRecordStream;
}

/// Records the monitor of PulseAudio's default sink: everything that plays there, the
/// application's own sound included (a monitor carries the sink's whole mix).
class PulseSystemAudioCapture final : public SystemAudioCapture {
public:
    PulseSystemAudioCapture(double sampleRate, std::uint32_t channels, OnBuffer onBuffer, OnError onError);
    ~PulseSystemAudioCapture() override;

    void start() override;
    void stop() override;

private:
    double sampleRate_;
    std::uint32_t channels_;
    OnBuffer onBuffer_;
    OnError onError_;
    std::shared_ptr<spdlog::logger> log_;
    std::unique_ptr<platform::PulseContext> pulse_;
    std::unique_ptr<platform::PulseRecordStream> stream_;
};

} // namespace vesk
