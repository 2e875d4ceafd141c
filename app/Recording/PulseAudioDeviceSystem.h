#pragma once

#include <memory>

#include <pulse/context.h>
#include <pulse/subscribe.h>

#include "Recording/AudioDeviceSystem.h"

namespace vesk {
namespace platform {
class PulseContext;
}

/// The devices of the PulseAudio server: input devices are its sources that are not
/// monitors (uid = source name, id = source index); the output device is the default sink.
/// When the server cannot be reached every query comes back empty.
class PulseAudioDeviceSystem final : public AudioDeviceSystem {
public:
    PulseAudioDeviceSystem();
    ~PulseAudioDeviceSystem() override;

    std::vector<AudioInputDevice> inputDevices() override;
    std::optional<QString> defaultInputDeviceUid() override;
    std::optional<OutputDeviceInfo> defaultOutputDevice() override;
    bool setDeviceListListener(std::function<void()> listener) override;

private:
    struct ServerInfo;
    std::optional<ServerInfo> serverInfo();
    static void onEvent(pa_context *, pa_subscription_event_type_t type, uint32_t index, void *userdata);

    std::unique_ptr<platform::PulseContext> pulse_;
    bool subscribed_ = false;
    std::function<void()> listener_;   // called and changed with the main loop's lock held
};

} // namespace vesk
