#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <pulse/subscribe.h>
#include <spdlog/logger.h>

#include "Recording/SystemAudioCapture.h"

namespace vesk {
namespace platform {
class PulseContext;
class PulseRecordStream;
}

/// Records the monitor of PulseAudio's default sink: everything that plays there, the
/// application's own sound included (a monitor carries the sink's whole mix). Follows the
/// default sink: when it changes or goes away the capture moves to the new default's
/// monitor, or waits without buffers until there is one. It learns of the changes from the
/// server's events: a start the server will not send them to fails. Only a broken connection
/// to the server ends it once it runs (reported through `onError` as a lost server).
class PulseSystemAudioCapture final : public SystemAudioCapture {
public:
    PulseSystemAudioCapture(double sampleRate, std::uint32_t channels, std::chrono::milliseconds fragment,
                            OnBuffer onBuffer, OnError onError);
    ~PulseSystemAudioCapture() override;

    void start() override;
    void stop() override;

private:
    /// The monitor of the current default sink; empty when there is none. With the Lock.
    std::string defaultMonitor();
    /// Records `monitor` instead of the current one (nothing when it is empty). Without the Lock.
    void capture(const std::string &monitor);
    /// The follower thread: moves the capture whenever the default sink may have changed.
    void follow();
    /// From the event thread: the default sink may have changed.
    void recheck();
    static void onEvent(pa_context *, pa_subscription_event_type_t type, uint32_t index, void *userdata);

    double sampleRate_;
    std::uint32_t channels_;
    std::chrono::milliseconds fragment_;
    OnBuffer onBuffer_;
    OnError onError_;
    std::shared_ptr<spdlog::logger> log_;
    std::unique_ptr<platform::PulseContext> pulse_;
    std::unique_ptr<platform::PulseRecordStream> stream_;   // changed by the follower only while running
    std::string monitor_;

    std::mutex followLock_;
    std::condition_variable followWake_;
    bool recheck_ = false;
    bool streamEnded_ = false;
    bool stopping_ = false;
    std::thread follower_;
};

} // namespace vesk
