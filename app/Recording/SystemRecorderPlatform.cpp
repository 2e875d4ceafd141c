/*
 * Builds the working parts a recorder asks for and hands each one over to the caller, who owns it
 * from then on. The object itself keeps just the shared device system, used for route queries, and
 * the screen saver inhibitor, to which the display sleep calls are passed on.
 */
#include "Recording/SystemRecorderPlatform.h"

#include <system_error>

#include "Platform/Media/M4aFileWriter.h"
#include "Recording/OutputDeviceMonitor.h"
#include "Recording/PulseMicCapture.h"
#include "Recording/PulseSystemAudioCapture.h"

namespace vesk {

// sessionBus() returns a connection object even when no bus can be reached; the inhibitor tests it
// on each prevent().
SystemRecorderPlatform::SystemRecorderPlatform(std::shared_ptr<AudioDeviceSystem> devices)
    : devices_(std::move(devices)), screenSaver_(QDBusConnection::sessionBus())
{
}

std::unique_ptr<MicCapture> SystemRecorderPlatform::makeMicCapture(std::uint32_t deviceID, MicCapture::OnBuffer onBuffer,
                                                                   MicCapture::OnLost onLost)
{
    return std::make_unique<PulseMicCapture>(deviceID, captureFragment, std::move(onBuffer), std::move(onLost));
}

std::unique_ptr<SystemAudioCapture> SystemRecorderPlatform::makeSystemCapture(double sampleRate, std::uint32_t channels,
                                                                              SystemAudioCapture::OnBuffer onBuffer,
                                                                              SystemAudioCapture::OnError onError)
{
    return std::make_unique<PulseSystemAudioCapture>(sampleRate, channels, captureFragment, std::move(onBuffer),
                                                     std::move(onError));
}

std::unique_ptr<EchoCanceller> SystemRecorderPlatform::makeEchoCanceller(int sampleRate)
{
    return std::make_unique<EchoCanceller>(sampleRate);
}

AudioOutputRoute SystemRecorderPlatform::currentRoute()
{
    // The monitor lives for this one query and is gone when the statement ends; devices_ is shared
    // with it.
    return OutputDeviceMonitor(devices_).currentRoute();
}

std::unique_ptr<media::AudioFileWriter> SystemRecorderPlatform::createFile(const std::filesystem::path &path)
{
    return std::make_unique<media::M4aFileWriter>(path);
}

std::optional<std::uintmax_t> SystemRecorderPlatform::freeSpace(const std::filesystem::path &folder)
{
    // With an error code the call reports failure here instead of throwing, so a missing folder
    // gives nullopt.
    std::error_code error;
    const auto space = std::filesystem::space(folder, error);
    // The library marks a figure it can't determine with -1, which as an unsigned number would
    // read as an enormous amount of free space. A full disk is a known answer and returns 0, not
    // nullopt.
    if (error || space.available == static_cast<std::uintmax_t>(-1))
        return std::nullopt;
    return space.available;
}

QDateTime SystemRecorderPlatform::now()
{
    return QDateTime::currentDateTime();
}

std::unique_ptr<Timer> SystemRecorderPlatform::makeTimer(std::function<void()> onTimeout)
{
    return eventLoopTimers()(std::move(onTimeout));
}

void SystemRecorderPlatform::preventDisplaySleep(const QString &reason)
{
    screenSaver_.prevent(reason);
}

void SystemRecorderPlatform::allowDisplaySleep()
{
    screenSaver_.allow();
}

} // namespace vesk
