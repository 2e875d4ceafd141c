#pragma once

#include <functional>
#include <optional>
#include <vector>

#include <QString>

#include "Recording/AudioInputDevice.h"
#include "Recording/AudioOutputRoute.h"

namespace vesk {

/// The audio system's devices as the device catalogue and the route probe need them.
/// Failed reads are absorbed: they give no devices, no default, no output device.
class AudioDeviceSystem {
public:
    virtual ~AudioDeviceSystem() = default;

    /// The input devices in the audio system's order.
    virtual std::vector<AudioInputDevice> inputDevices() = 0;
    /// The uid of the system's default input device.
    virtual std::optional<QString> defaultInputDeviceUid() = 0;
    /// The system's default output device.
    virtual std::optional<OutputDeviceInfo> defaultOutputDevice() = 0;
    /// Calls `listener` whenever input devices come, go or change, and when the audio system
    /// is lost or back: on a thread of the audio system, or on the caller's inside a query
    /// that finds the system gone, with the system's lock held (so it must not call back into
    /// the system). An empty function removes it; once that call returns it is not called
    /// again. Returns false when the audio system cannot watch its devices now; the listener
    /// is kept all the same (it still hears of the system's loss and return, and of the
    /// devices once a later connection can watch them), so the owner removes it either way.
    virtual bool setDeviceListListener(std::function<void()> listener) = 0;
};

} // namespace vesk
