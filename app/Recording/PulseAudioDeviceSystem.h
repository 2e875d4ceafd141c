#pragma once

#include <condition_variable>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include <pulse/context.h>
#include <pulse/subscribe.h>
#include <spdlog/logger.h>

#include "Recording/AudioDeviceSystem.h"

namespace vesk {
namespace platform {
class PulseContext;
}

/// The devices of the PulseAudio server: input devices are its sources that are not
/// monitors (uid = source name, id = source index); the output device is the default sink.
/// While the server cannot be reached, and from the first query it leaves unanswered, every
/// query comes back empty at once, and a background thread tries again every
/// reconnectInterval; the listener hears of both the loss and the return of the server, and
/// one given meanwhile is subscribed on its return. The connection is made on that thread too:
/// construction waits for it at most firstConnectionWait, so that a server that does not
/// answer holds up no one.
class PulseAudioDeviceSystem final : public AudioDeviceSystem {
public:
    static constexpr std::chrono::milliseconds reconnectInterval{200};
    static constexpr std::chrono::milliseconds firstConnectionWait{1000};

    PulseAudioDeviceSystem();
    ~PulseAudioDeviceSystem() override;

    std::vector<AudioInputDevice> inputDevices() override;
    std::optional<QString> defaultInputDeviceUid() override;
    std::optional<OutputDeviceInfo> defaultOutputDevice() override;
    bool setDeviceListListener(std::function<void()> listener) override;

private:
    struct ServerInfo;
    std::optional<ServerInfo> serverInfo();
    /// Puts a new connection in place, subscribed when there is a listener; with contextLock_
    /// held.
    void install(std::unique_ptr<platform::PulseContext> fresh);
    /// With contextLock_ and the main loop's lock held.
    bool subscribe();
    /// The reconnect thread.
    void reconnect();
    static void onEvent(pa_context *, pa_subscription_event_type_t type, uint32_t index, void *userdata);

    std::shared_ptr<spdlog::logger> log_;
    std::mutex contextLock_;   // guards pulse_ and subscribed_; taken before the main loop's lock
    std::unique_ptr<platform::PulseContext> pulse_;
    bool subscribed_ = false;
    std::function<void()> listener_;   // called and changed with the main loop's lock held

    std::mutex reconnectLock_;   // never held while taking another lock
    std::condition_variable reconnectWake_;
    bool disconnected_ = true;
    bool firstAttemptDone_ = false;
    bool stopping_ = false;
    std::thread reconnector_;
};

} // namespace vesk
