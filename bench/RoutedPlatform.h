/*
 * Implements the recorder's platform interface around a SystemRecorderPlatform held by value and
 * an output route given at construction. A recorder that is handed this object gets its captures,
 * echo canceller, files, clock and timers through the overrides.
 */
#pragma once

#include <memory>

#include "Recording/SystemRecorderPlatform.h"

namespace bench {

/// The desktop's recorder platform with the output route the benchmark chooses (on speakers
/// the echo canceller runs) and the display left to sleep.
class RoutedPlatform final : public vesk::RecorderPlatform {
public:
    RoutedPlatform(std::shared_ptr<vesk::AudioDeviceSystem> devices, vesk::AudioOutputRoute route);

    std::unique_ptr<vesk::MicCapture> makeMicCapture(std::uint32_t deviceID, vesk::MicCapture::OnBuffer onBuffer,
                                                     vesk::MicCapture::OnLost onLost) override;
    std::unique_ptr<vesk::SystemAudioCapture> makeSystemCapture(double sampleRate, std::uint32_t channels,
                                                                vesk::SystemAudioCapture::OnBuffer onBuffer,
                                                                vesk::SystemAudioCapture::OnError onError) override;
    std::unique_ptr<vesk::EchoCanceller> makeEchoCanceller(int sampleRate) override;
    vesk::AudioOutputRoute currentRoute() override;
    std::unique_ptr<vesk::media::AudioFileWriter> createFile(const std::filesystem::path &path) override;
    std::optional<std::uintmax_t> freeSpace(const std::filesystem::path &folder) override;
    QDateTime now() override;
    std::unique_ptr<vesk::Timer> makeTimer(std::function<void()> onTimeout) override;
    // Both display calls have empty bodies, so a long run places no hold on the display through
    // this object and the calls need not be paired.
    void preventDisplaySleep(const QString &) override {}
    void allowDisplaySleep() override {}

private:
    vesk::SystemRecorderPlatform system_;
    // Comes from the constructor and has no public setter, so comparing two routes takes two
    // objects.
    vesk::AudioOutputRoute route_;
};

} // namespace bench
