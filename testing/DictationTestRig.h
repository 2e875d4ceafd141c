#pragma once

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "testing/CloudTestAccount.h"
#include "Cloud/VocabularyAnalyzer.h"
#include "Database/DatabaseManager.h"
#include "Dictation/DictationController.h"
#include "Dictation/DictationStore.h"
#include "Dictation/FakeDictationPlatform.h"
#include "Dictation/VocabularyStore.h"
#include "Dictation/WavFile.h"
#include "Permissions/FakePermissionBackend.h"
#include "Permissions/PermissionsManager.h"
#include "Recording/DeviceManager.h"
#include "Recording/FakeAudioDeviceSystem.h"
#include "Storage/StorageManager.h"
#include "Transcription/CloudTranscriber.h"
#include "Transcription/TranscriptionCoordinator.h"
#include "Transcription/WhisperTranscriber.h"
#include "testing/TemporaryFolder.h"

namespace vesk::testing {

/// What the dictation screens are made over: the fake cloud service with a signed-in
/// account, a library on disk with its dictation store, the model manager (the language), the
/// cloud client, a USB microphone, every permission granted, and the real dictation
/// controller on the desktop's fakes (hotkey, microphone, pastes). `streamTimers` gives the
/// time of the live streams, when the test moves it; `realParts` puts real parts of the desktop
/// in place of fakes, whose pointers (`monitor`, `desktop`'s) are null then.
struct DictationTestRig {
    explicit DictationTestRig(TimerFactory streamTimers = {},
                              const std::function<void(DictationController::Platform &)> &realParts = {})
    {
        if (streamTimers)
            desktop.platform.timers = std::move(streamTimers);
        if (realParts) {
            realParts(desktop.platform);
            // A replaced fake is gone: each pointer follows what its place holds now.
            monitor = desktop.monitor = dynamic_cast<FakeHotkeyMonitor *>(desktop.platform.monitor.get());
            desktop.injector = dynamic_cast<FakeTextInjector *>(desktop.platform.injector.get());
            desktop.sounds = dynamic_cast<FakeDictationSoundPlayer *>(desktop.platform.sounds.get());
            desktop.frontmost = dynamic_cast<FakeFrontmostApplicationSource *>(desktop.platform.frontmost.get());
        }
        audio->devices = {AudioInputDevice{7, QStringLiteral("alsa_input.usb"), QStringLiteral("USB Mic"), false}};
        audio->defaultInputUid = QStringLiteral("alsa_input.usb");
        devices = std::make_unique<DeviceManager>(audio, account.settings);
        auto backend = std::make_unique<FakePermissionBackend>();
        backend->availability = {true, true, true};
        permissionBackend = backend.get();
        permissions = std::make_unique<PermissionsManager>(std::move(backend));
        controller = std::make_unique<DictationController>(
            DictationController::Services{whisper, account.settings, *account.auth, *devices, *permissions,
                                          coordinator, store, vocabulary, [] { return 1.0f; }},
            std::move(desktop.platform));
        // As the application core does: the controller follows the setting.
        QObject::connect(&account.settings, &AppSettings::dictationHotkeyChanged, controller.get(),
                         [this] { controller->applyHotkey(account.settings.dictationHotkey()); });
    }

    /// Half a second of sound from the microphone of the running dictation.
    void speak()
    {
        FakeMicCapture *mic = desktop.microphone->capture;
        if (!mic)
            qFatal("no dictation is recording");
        for (int buffer = 0; buffer < 50; ++buffer) {
            std::vector<float> samples(2 * 480, 0.2f * float(buffer % 5));
            mic->deliver(platform::AudioPcmBuffer::copied({48000, 2, true}, samples.data(), 480));
        }
    }

    /// A dictation stored as the controller stores one, with `seconds` of audio; each is ten
    /// minutes newer than the one before.
    DictationEntry addDictation(const std::string &text, int seconds = 1, double transcriptionSeconds = 0.75,
                                const std::string &language = "en")
    {
        const std::filesystem::path source = folder.path() / "tmp" / "history.wav";
        std::filesystem::create_directories(source.parent_path());
        {
            std::vector<std::int16_t> samples(std::size_t(16000 * seconds));
            for (std::size_t i = 0; i < samples.size(); ++i)
                samples[i] = std::int16_t(int(i % 64) * 200 - 6400);
            std::ofstream out(source, std::ios::binary);
            const QByteArray header = wavHeader(std::uint32_t(samples.size()), 16000);
            out.write(header.constData(), header.size());
            out.write(reinterpret_cast<const char *>(samples.data()), std::streamsize(2 * samples.size()));
        }
        DictationTranscript transcript;
        transcript.id = Uuid::random();
        transcript.createdAt = fromSecondsSince1970(1'765'000'000.0 + 600 * added++);
        transcript.text = text;
        transcript.language = language;
        transcript.audioDurationSeconds = seconds;
        transcript.transcriptionDurationSeconds = transcriptionSeconds;
        const std::optional<DictationEntry> entry = store.save(source, transcript, std::nullopt, std::nullopt);
        if (!entry)
            qFatal("the dictation was not stored");
        return *entry;
    }

    CloudTestAccount account;
    TemporaryFolder folder;
    StorageManager storage{folder.path() / "Vesk"};
    DatabaseManager database{storage.databaseURL()};
    MediaRepository repository{database.dbQueue()};
    DictationStore store{repository, storage.root()};
    VocabularyAnalyzer analyzer{account.settings, *account.auth, account.network};
    VocabularyStore vocabulary{repository, analyzer};
    WhisperTranscriber whisper{account.settings, folder.path() / "models", {QStringLiteral("en")}};
    CloudTranscriber cloud{account.settings, *account.auth, account.network, QStringLiteral("9.9.9")};
    std::shared_ptr<FakeAudioDeviceSystem> audio = std::make_shared<FakeAudioDeviceSystem>();
    std::unique_ptr<DeviceManager> devices;
    FakePermissionBackend *permissionBackend = nullptr;
    std::unique_ptr<PermissionsManager> permissions;
    TranscriptionCoordinator coordinator;
    FakeDictationPlatform desktop{folder.path() / "tmp"};
    FakeHotkeyMonitor *monitor = desktop.monitor;
    std::unique_ptr<DictationController> controller;
    int added = 0;
};

} // namespace vesk::testing
