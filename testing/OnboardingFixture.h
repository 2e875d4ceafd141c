#pragma once

#include <memory>

#include <QDateTime>
#include <QLocale>

#include "Dictation/DictationRecorder.h"
#include "Recording/AudioDeviceSystem.h"
#include "Recording/DeviceManager.h"
#include "Transcription/WhisperTranscriber.h"
#include "UI/Controls/FakeDesktopServices.h"
#include "UI/Onboarding/OnboardingViewModel.h"
#include "testing/TemporaryFolder.h"

namespace vesk::testing {

/// For tests: the onboarding screen's view model on real services around the given settings,
/// permissions and account: a model manager with its folder in a temporary folder, the device
/// catalogue over `audio` (it takes that audio system's one device-list listener), the hotkey test recording into the folder "dictation" of the
/// temporary folder, a desktop that records what it was asked, and a clock the test sets
/// (`now`). "Get Started" counts in `doneCount` and then runs `afterDone`.
class OnboardingFixture {
public:
    OnboardingFixture(AppSettings &settings, PermissionsManager &permissions, AuthManager &auth,
                      std::shared_ptr<AudioDeviceSystem> audio, TimerFactory timers = eventLoopTimers())
        : transcriber(settings, folder.path() / "whisper-models", {QStringLiteral("en-US")})
        , devices(std::move(audio), settings)
        , model({permissions, transcriber, devices, auth, settings, desktop, recorderPlatform(folder.path()),
                 [] { return DictationRecorder::defaultMicGain; }, std::move(timers), [this] { return now; },
                 [this](bool held) {
                     if (holdDictation)
                         holdDictation(held);
                 }},
                [this] {
                    ++doneCount;
                    if (afterDone)
                        afterDone();
                })
    {
    }

    static DictationRecorder::Platform recorderPlatform(const std::filesystem::path &folder)
    {
        DictationRecorder::Platform platform = DictationRecorder::Platform::system();
        platform.tempFolder = folder / "dictation";
        return platform;
    }

    TemporaryFolder folder;
    WhisperTranscriber transcriber;
    DeviceManager devices;
    FakeDesktopServices desktop;
    QDateTime now = QDateTime::currentDateTimeUtc();
    int doneCount = 0;
    std::function<void()> afterDone;
    /// Receives what the hotkey test tells the global dictation.
    std::function<void(bool held)> holdDictation;
    OnboardingViewModel model;
};

} // namespace vesk::testing
