#pragma once

#include <memory>

#include "Recording/AudioDeviceSystem.h"
#include "Recording/AudioOutputRoute.h"

namespace vesk {

/// Tells where the sound output currently goes, from the default output device.
class OutputDeviceMonitor {
public:
    explicit OutputDeviceMonitor(std::shared_ptr<AudioDeviceSystem> system) : system_(std::move(system)) {}

    /// The route of the default output device; unknown when there is none. Never fails.
    AudioOutputRoute currentRoute() const
    {
        const auto device = system_->defaultOutputDevice();
        return device ? classifyOutputRoute(*device) : AudioOutputRoute::unknown;
    }

private:
    std::shared_ptr<AudioDeviceSystem> system_;
};

} // namespace vesk
