#pragma once

#include <chrono>
#include <memory>

#include "Recording/AudioDeviceSystem.h"
#include "Recording/RecorderPlatform.h"
#include "Recording/ScreenSaverInhibitor.h"

namespace vesk {

/// The desktop's recorder platform: PulseAudio captures, the webrtc echo canceller, the
/// route of PulseAudio's default sink, AAC .m4a files, and the session's screen saver
/// (org.freedesktop.ScreenSaver over D-Bus) held off while recording; without a session
/// bus the display is simply not held awake.
class SystemRecorderPlatform final : public RecorderPlatform {
public:
    /// How much audio each capture hands over at once. A recording is not a call: nothing
    /// waits for the newest 10 ms, and every fragment wakes a capture thread, so fragments are
    /// long. The echo canceller still works in 10 ms frames, and the meters move ten times a
    /// second.
    static constexpr std::chrono::milliseconds captureFragment{100};

    explicit SystemRecorderPlatform(std::shared_ptr<AudioDeviceSystem> devices);

    std::unique_ptr<MicCapture> makeMicCapture(std::uint32_t deviceID, MicCapture::OnBuffer onBuffer,
                                               MicCapture::OnLost onLost) override;
    std::unique_ptr<SystemAudioCapture> makeSystemCapture(double sampleRate, std::uint32_t channels,
                                                          SystemAudioCapture::OnBuffer onBuffer,
                                                          SystemAudioCapture::OnError onError) override;
    std::unique_ptr<EchoCanceller> makeEchoCanceller(int sampleRate) override;
    AudioOutputRoute currentRoute() override;
    std::unique_ptr<media::AudioFileWriter> createFile(const std::filesystem::path &path) override;
    std::optional<std::uintmax_t> freeSpace(const std::filesystem::path &folder) override;
    QDateTime now() override;
    std::unique_ptr<Timer> makeTimer(std::function<void()> onTimeout) override;
    void preventDisplaySleep(const QString &reason) override;
    void allowDisplaySleep() override;

private:
    std::shared_ptr<AudioDeviceSystem> devices_;
    ScreenSaverInhibitor screenSaver_;
};

} // namespace vesk
