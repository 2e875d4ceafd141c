#pragma once

#include <fstream>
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
    AudioOutputRoute route = AudioOutputRoute::speakers;
    std::optional<std::uintmax_t> free = std::uintmax_t(500'000'000'000);
    QDateTime clock = QDateTime(QDate(2025, 3, 3), QTime(9, 5, 7));
    FakeTimers timers;

    // What the recorder did. Captures are owned by the recorder: a pointer is valid until
    // the recorder lets the capture go (after a stop, once stopCalls shows it).
    std::vector<FakeMicCapture *> mics;
    std::vector<FakeSystemAudioCapture *> systems;
    std::vector<std::shared_ptr<media::FakeAudioFileWriter>> files;
    int echoCancellers = 0;
    bool displaySleepPrevented = false;
    QString displaySleepReason;

    std::unique_ptr<MicCapture> makeMicCapture(std::uint32_t, MicCapture::OnBuffer onBuffer) override
    {
        auto capture = std::make_unique<FakeMicCapture>(std::move(onBuffer));
        capture->startFailure = micStartFailure;
        mics.push_back(capture.get());
        return capture;
    }
    std::unique_ptr<SystemAudioCapture> makeSystemCapture(double, std::uint32_t, SystemAudioCapture::OnBuffer onBuffer,
                                                          SystemAudioCapture::OnError onError) override
    {
        auto capture = std::make_unique<FakeSystemAudioCapture>(std::move(onBuffer), std::move(onError));
        capture->startFailure = systemStartFailure;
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
        return std::make_unique<SharedWriter>(file);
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

private:
    /// Hands the recorder a writer while the test keeps the written samples.
    class SharedWriter final : public media::AudioFileWriter {
    public:
        explicit SharedWriter(std::shared_ptr<media::FakeAudioFileWriter> file) : file_(std::move(file)) {}
        void write(const float *samples, std::size_t count) override { file_->write(samples, count); }
        void close() override { file_->close(); }

    private:
        std::shared_ptr<media::FakeAudioFileWriter> file_;
    };
};

} // namespace vesk
