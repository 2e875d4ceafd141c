#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <QDateTime>

#include "Dictation/DictationController.h"
#include "Dictation/FakeDictationSoundPlayer.h"
#include "Dictation/FakeFrontmostApplicationSource.h"
#include "Dictation/FakeHotkeyMonitor.h"
#include "Dictation/FakeTextInjector.h"
#include "Recording/FakeMicCapture.h"

namespace vesk {

/// The desktop of dictation as a test drives it: the hotkey, the microphone (made at each
/// start, failing with `startFailure` when set), the pastes, the cues and the focused
/// application. Take `platform` once; the pointers stay valid while its controller lives.
struct FakeDictationPlatform {
    struct Microphone {
        /// The microphone of the running (or last) recording.
        FakeMicCapture *capture = nullptr;
        std::optional<std::string> startFailure;
    };

    explicit FakeDictationPlatform(std::filesystem::path tempFolder)
    {
        auto monitorPtr = std::make_unique<FakeHotkeyMonitor>();
        monitor = monitorPtr.get();
        platform.monitor = std::move(monitorPtr);
        platform.recorder = DictationRecorder::Platform{
            [microphone = microphone](std::uint32_t, MicCapture::OnBuffer onBuffer, MicCapture::OnLost onLost) {
                auto capture = std::make_unique<FakeMicCapture>(std::move(onBuffer), std::move(onLost));
                capture->startFailure = microphone->startFailure;
                microphone->capture = capture.get();
                return capture;
            },
            eventLoopTimers(), std::move(tempFolder), [] { return QDateTime::currentDateTime(); }};
        auto injectorPtr = std::make_unique<FakeTextInjector>();
        injector = injectorPtr.get();
        platform.injector = std::move(injectorPtr);
        auto soundsPtr = std::make_unique<FakeDictationSoundPlayer>();
        sounds = soundsPtr.get();
        platform.sounds = std::move(soundsPtr);
        auto frontmostPtr = std::make_unique<FakeFrontmostApplicationSource>();
        frontmost = frontmostPtr.get();
        platform.frontmost = std::move(frontmostPtr);
        platform.timers = eventLoopTimers();
    }
    FakeDictationPlatform(const FakeDictationPlatform &) = delete;
    FakeDictationPlatform &operator=(const FakeDictationPlatform &) = delete;

    DictationController::Platform platform;
    FakeHotkeyMonitor *monitor = nullptr;
    FakeTextInjector *injector = nullptr;
    FakeDictationSoundPlayer *sounds = nullptr;
    FakeFrontmostApplicationSource *frontmost = nullptr;
    std::shared_ptr<Microphone> microphone = std::make_shared<Microphone>();
};

} // namespace vesk
