/*
 * Gives an audio recorder a working platform whose output route is chosen by the caller instead of
 * detected. Calls for captures, echo cancellers, files, free space, time and timers pass straight
 * to the wrapped platform, with callbacks moved along, and their results come back unchanged. Only
 * the route is answered here, which lets a benchmark pick the recorder's echo cancellation
 * behaviour whatever output the server has.
 */
#include "bench/RoutedPlatform.h"

namespace bench {

RoutedPlatform::RoutedPlatform(std::shared_ptr<vesk::AudioDeviceSystem> devices, vesk::AudioOutputRoute route)
    : system_(std::move(devices)), route_(route)
{
}

std::unique_ptr<vesk::MicCapture> RoutedPlatform::makeMicCapture(std::uint32_t deviceID,
                                                                 vesk::MicCapture::OnBuffer onBuffer,
                                                                 vesk::MicCapture::OnLost onLost)
{
    return system_.makeMicCapture(deviceID, std::move(onBuffer), std::move(onLost));
}

std::unique_ptr<vesk::SystemAudioCapture> RoutedPlatform::makeSystemCapture(double sampleRate, std::uint32_t channels,
                                                                            vesk::SystemAudioCapture::OnBuffer onBuffer,
                                                                            vesk::SystemAudioCapture::OnError onError)
{
    return system_.makeSystemCapture(sampleRate, channels, std::move(onBuffer), std::move(onError));
}

std::unique_ptr<vesk::EchoCanceller> RoutedPlatform::makeEchoCanceller(int sampleRate)
{
    return system_.makeEchoCanceller(sampleRate);
}

// Returns the constructor's value on every call without asking `system_`, so the route cannot
// change during a recording.
vesk::AudioOutputRoute RoutedPlatform::currentRoute()
{
    return route_;
}

std::unique_ptr<vesk::media::AudioFileWriter> RoutedPlatform::createFile(const std::filesystem::path &path)
{
    return system_.createFile(path);
}

std::optional<std::uintmax_t> RoutedPlatform::freeSpace(const std::filesystem::path &folder)
{
    return system_.freeSpace(folder);
}

QDateTime RoutedPlatform::now()
{
    return system_.now();
}

std::unique_ptr<vesk::Timer> RoutedPlatform::makeTimer(std::function<void()> onTimeout)
{
    return system_.makeTimer(std::move(onTimeout));
}

} // namespace bench
