#pragma once

#include <fstream>
#include <functional>
#include <vector>

#include "Platform/FakeTimers.h"
#include "Platform/Media/FakeAudioFileWriter.h"
#include "Platform/Media/MediaError.h"
#include "Recording/FakeMicCapture.h"
#include "Recording/FakeSystemAudioCapture.h"
#include "Recording/IdentityEchoProcessor.h"
#include "Recording/RecorderPlatform.h"

namespace vesk {

/// A recorder platform that a test drives: captures it can feed, files kept in memory (an
/// empty file is put on disk so that names are taken), a fixed clock, timers that run when the
/// test advances them, and free space.
class FakeRecorderPlatform final : public RecorderPlatform {
public:
    // Set before a start.
    std::optional<std::string> micStartFailure;
    std::optional<SystemCaptureError> systemStartFailure;
    std::optional<std::string> fileCreationFailure;
    /// Every write to files created from now on throws a MediaError with this text.
    std::optional<std::string> fileWriteFailure;
    /// Closing files created from now on throws a MediaError with this text.
    std::optional<std::string> fileCloseFailure;
    /// Runs inside every system capture's start(), on the recorder's worker: a test can hold
    /// the start sequence there.
    std::function<void()> duringSystemStart;
    AudioOutputRoute route = AudioOutputRoute::speakers;
    std::optional<std::uintmax_t> free = std::uintmax_t(500'000'000'000);
    QDateTime clock = QDateTime(QDate(2025, 3, 3), QTime(9, 5, 7));
    FakeTimers timers;

    // What the recorder did. Captures are owned by the recorder: a pointer is valid until
    // the recorder lets the capture go (after a stop, once stopCalls shows it).
    std::vector<FakeMicCapture *> mics;
    std::vector<std::uint32_t> micDeviceIDs;
    std::vector<FakeSystemAudioCapture *> systems;
    std::vector<std::shared_ptr<media::FakeAudioFileWriter>> files;
    int echoCancellers = 0;
    bool displaySleepPrevented = false;
    QString displaySleepReason;

    std::unique_ptr<MicCapture> makeMicCapture(std::uint32_t deviceID, MicCapture::OnBuffer onBuffer,
                                               MicCapture::OnLost onLost) override
    {
        micDeviceIDs.push_back(deviceID);
        auto capture = std::make_unique<FakeMicCapture>(std::move(onBuffer), std::move(onLost));
        capture->startFailure = micStartFailure;
        mics.push_back(capture.get());
        return capture;
    }
    std::unique_ptr<SystemAudioCapture> makeSystemCapture(double, std::uint32_t, SystemAudioCapture::OnBuffer onBuffer,
                                                          SystemAudioCapture::OnError onError) override
    {
        auto capture = std::make_unique<FakeSystemAudioCapture>(std::move(onBuffer), std::move(onError));
        capture->startFailure = systemStartFailure;
        capture->duringStart = duringSystemStart;
        systems.push_back(capture.get());
        return capture;
    }
    std::unique_ptr<EchoCanceller> makeEchoCanceller(int sampleRate) override
    {
        ++echoCancellers;
        return std::make_unique<EchoCanceller>(sampleRate, std::make_unique<IdentityEchoProcessor>(sampleRate / 100));
    }
    AudioOutputRoute currentRoute() override { return route; }
    std::unique_ptr<media::AudioFileWriter> createFile(const std::filesystem::path &path) override
    {
        if (fileCreationFailure)
            throw media::MediaError(*fileCreationFailure);
        std::ofstream touch(path);
        auto file = std::make_shared<media::FakeAudioFileWriter>();
        file->failWrites = fileWriteFailure;
        file->failClose = fileCloseFailure;
        files.push_back(file);
        return std::make_unique<media::SharedFakeAudioFileWriter>(file);
    }
    std::optional<std::uintmax_t> freeSpace(const std::filesystem::path &) override { return free; }
    QDateTime now() override { return clock; }
    std::unique_ptr<Timer> makeTimer(std::function<void()> onTimeout) override
    {
        return timers.factory()(std::move(onTimeout));
    }
    void preventDisplaySleep(const QString &reason) override
    {
        displaySleepPrevented = true;
        displaySleepReason = reason;
    }
    void allowDisplaySleep() override { displaySleepPrevented = false; }
};

} // namespace vesk
