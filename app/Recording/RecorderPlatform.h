#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include <QDateTime>
#include <QString>

#include "Platform/Media/AudioFileWriter.h"
#include "Platform/Timer.h"
#include "Recording/AudioOutputRoute.h"
#include "Recording/EchoCanceller.h"
#include "Recording/MicCapture.h"
#include "Recording/SystemAudioCapture.h"

namespace vesk {

/// What the meeting recorder needs of the machine: the two captures, the echo canceller,
/// the output route, the file writer, the free disk space, the clock and the display's idle
/// sleep. The make and create functions may be called from a background thread.
class RecorderPlatform {
public:
    virtual ~RecorderPlatform() = default;

    virtual std::unique_ptr<MicCapture> makeMicCapture(std::uint32_t deviceID, MicCapture::OnBuffer onBuffer,
                                                       MicCapture::OnLost onLost) = 0;
    virtual std::unique_ptr<SystemAudioCapture> makeSystemCapture(double sampleRate, std::uint32_t channels,
                                                                  SystemAudioCapture::OnBuffer onBuffer,
                                                                  SystemAudioCapture::OnError onError) = 0;
    virtual std::unique_ptr<EchoCanceller> makeEchoCanceller(int sampleRate) = 0;
    virtual AudioOutputRoute currentRoute() = 0;
    /// Creates the file for writing. Throws media::MediaError.
    virtual std::unique_ptr<media::AudioFileWriter> createFile(const std::filesystem::path &path) = 0;
    /// Bytes available on the file system of `folder`; nothing when it cannot be read.
    virtual std::optional<std::uintmax_t> freeSpace(const std::filesystem::path &folder) = 0;
    /// The local date and time.
    virtual QDateTime now() = 0;
    /// A timer on the UI thread that calls `onTimeout`.
    virtual std::unique_ptr<Timer> makeTimer(std::function<void()> onTimeout) = 0;
    /// Keeps the display from sleeping while idle until allowDisplaySleep().
    virtual void preventDisplaySleep(const QString &reason) = 0;
    virtual void allowDisplaySleep() = 0;
};

} // namespace vesk
