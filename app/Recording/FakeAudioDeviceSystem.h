#pragma once

#include "Recording/AudioDeviceSystem.h"

namespace vesk {

/// An audio system whose devices a test sets; changeDevices() tells the listener.
class FakeAudioDeviceSystem final : public AudioDeviceSystem {
public:
    std::vector<AudioInputDevice> devices;
    std::optional<QString> defaultInputUid;
    std::optional<OutputDeviceInfo> outputDevice;
    /// setDeviceListListener() reports that it cannot watch the devices, and keeps the
    /// listener as the real one does.
    bool listenerRegistrationFails = false;

    std::vector<AudioInputDevice> inputDevices() override { return devices; }
    std::optional<QString> defaultInputDeviceUid() override { return defaultInputUid; }
    std::optional<OutputDeviceInfo> defaultOutputDevice() override { return outputDevice; }
    bool setDeviceListListener(std::function<void()> listener) override
    {
        listener_ = std::move(listener);
        return !listenerRegistrationFails;
    }

    bool hasListener() const { return bool(listener_); }

    /// Replaces the device list and tells the listener, as a hot-plug would.
    void changeDevices(std::vector<AudioInputDevice> now)
    {
        devices = std::move(now);
        if (listener_)
            listener_();
    }

private:
    std::function<void()> listener_;
};

} // namespace vesk
