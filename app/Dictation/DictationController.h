#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include "Dictation/DictationRecorder.h"
#include "Dictation/DictationState.h"
#include "Dictation/DictationSoundPlayer.h"
#include "Dictation/FrontmostApplication.h"
#include "Dictation/HotkeyMonitor.h"
#include "Dictation/MicGainProvider.h"
#include "Models/DictationTranscript.h"
#include "Dictation/TextInjector.h"
#include "Platform/Timer.h"
#include "Settings/DictationHotkey.h"

namespace spdlog {
class logger;
}

namespace vesk {

class AppSettings;
class AuthManager;
class DeviceManager;
class DictationStore;
class DictationThread;
class PermissionsManager;
class StreamSession;
class TranscriptionCoordinator;
class VocabularyStore;
class WhisperTranscriber;

/// Hold-to-talk dictation: while the hotkey is held the microphone is recorded and streamed
/// live to the cloud service, and every final phrase is pasted into the focused application;
/// on release the final text is awaited and the dictation is stored with its audio. The
/// quota of the account is checked on the cached balance at every press.
///
/// One dictation at a time: from its press until its text is stored (or it failed) a
/// dictation is the running one, and a press meanwhile starts nothing, also after a hotkey
/// change has ended its recording. While one runs, state() shows it (recording, then
/// transcribing); what startMonitoring() finds meanwhile shows once it has ended.
///
/// One instance for the run, on the UI thread. The views read state(), lastTranscription()
/// and limitNoticeTick(); the overlay reads recorder() for its level bars and
/// withheldPasteTick() for the phrases that were not pasted. At construction the recordings
/// an earlier run left behind go into the history without a transcript.
///
/// With a dictation thread (`Platform::thread`) the live stream lives there, its phrases are
/// pasted from there, and the release seen there ends the stream's audio at once: the way from
/// the release to the pasted text never waits for the UI thread, where the rest of the release
/// (the recording's end, the history) follows when it is free.
class DictationController : public QObject {
    Q_OBJECT

public:
    /// The parts of the desktop dictation works through; system() gives the X11 ones.
    struct Platform {
        std::unique_ptr<HotkeyMonitor> monitor;
        DictationRecorder::Platform recorder;
        std::unique_ptr<TextInjector> injector;
        std::unique_ptr<DictationSoundPlayer> sounds;
        std::unique_ptr<FrontmostApplicationSource> frontmost;
        /// The timers of the live streams (their time-outs), made where the streams live.
        TimerFactory timers;
        /// Where the live streams live and the injector is called; null: the controller's own
        /// thread.
        std::shared_ptr<DictationThread> thread;

        static Platform system();
        /// Puts the X11 side of the desktop in the place of the monitor, the injector and the
        /// focused-application source, on a dictation thread of their own (`thread`), which the
        /// live streams share.
        static void useX11Desktop(Platform &platform);
    };

    /// The services a dictation reads and writes.
    struct Services {
        WhisperTranscriber &transcriber; ///< the dictation language
        AppSettings &settings;           ///< the service address and the hotkey
        AuthManager &auth;
        DeviceManager &deviceManager;
        PermissionsManager &permissions;
        TranscriptionCoordinator &coordinator;
        DictationStore &store;
        VocabularyStore &vocabulary;
        MicGainProvider micGainProvider;
    };

    static constexpr const char *signInMessage = "Sign in to use dictation.";
    static constexpr const char *noMicrophoneMessage = "No microphone available";
    static constexpr const char *monitorFailedMessage = "Could not install hotkey monitor";
    /// At most this many key terms of the target application go with a dictation.
    static constexpr int maximumKeyterms = 100;

    /// Watches the hotkey of the settings and evaluates whether dictation can run.
    DictationController(Services services, Platform platform, QObject *parent = nullptr);
    ~DictationController() override;

    const DictationState &state() const { return state_; }
    const std::optional<QString> &lastTranscription() const { return lastTranscription_; }
    std::int64_t limitNoticeTick() const { return limitNoticeTick_; }
    /// Counts the phrases not pasted (they are still in the stored dictation).
    std::int64_t withheldPasteTick() const { return withheldPasteTick_; }
    /// Why the last of them was not pasted.
    PasteWithheld lastWithheldReason() const { return lastWithheldReason_; }
    DictationRecorder &recorder() { return *recorder_; }

    /// Evaluates sign-in and permissions again and installs the hotkey monitor when both are
    /// granted. An installed monitor is never removed here.
    void startMonitoring();
    /// Watches another key; a dictation held at that moment ends as if the key had gone up.
    void applyHotkey(DictationHotkey hotkey);
    /// While suspended (the onboarding tests the key on its own), a press starts no
    /// dictation; a dictation already running goes on to its end.
    void setPressesSuspended(bool suspended);

    /// Trimmed, followed by one space; empty when nothing is left.
    static QString spaced(const QString &text);
    /// The length of a WAV file in seconds; 0 when it cannot be read.
    static double audioDuration(const std::filesystem::path &file);

signals:
    void stateChanged();
    void lastTranscriptionChanged();
    void limitNoticeTickChanged();
    void withheldPasteTickChanged();

private:
    /// The application a dictation was typed into, as captured at its press.
    struct Target {
        std::optional<QString> bundleID;
        std::optional<QString> appName;
    };
    /// The running dictation's stream as the thread that reads the hotkey sees it: the release
    /// ends its audio there at once.
    struct LiveAudio {
        void set(const std::shared_ptr<StreamSession> &session);
        /// Ends the audio of the stream set, once.
        void end();

        std::mutex lock;
        std::weak_ptr<StreamSession> session;
    };
    /// The running dictation: what it holds from its press to its end (the recorder while
    /// held, its stream, the paste stream and the pause of the transcription jobs).
    struct Run {
        std::uint64_t id = 0;
        std::shared_ptr<StreamSession> session;
        Target target;
        /// The key went up: the recording is over and the text is awaited.
        bool released = false;
    };

    /// Runs `work` where the live streams live, waiting for it.
    void onStreamThread(const std::function<void()> &work);
    void handlePress();
    void handleRelease();
    Target captureTargetApp();
    QStringList currentKeyterms(const Target &target) const;
    void setState(DictationState state);
    /// Counts one more notice of the limit and refreshes the account in the background.
    void noteLimitReached();
    /// Files what earlier runs left in the recorder's folder.
    void adoptLeftovers();
    /// True while `runID` is the running dictation.
    bool isRunning(std::uint64_t runID) const { return run_ && run_->id == runID; }
    /// Ends the running dictation: its session, the paste stream and the pause go; the state
    /// becomes `outcome`, or what startMonitoring() found meanwhile when `outcome` is idle.
    void endRun(DictationState outcome);
    /// Stores the dictation; deletes the audio when the store refused it.
    void save(const std::filesystem::path &file, const DictationTranscript &transcript, const Target &target);
    /// Stores the audio with a placeholder text, for Re-transcribe later.
    void saveWithPlaceholder(const std::filesystem::path &file, std::string_view text, const QString &language,
                             double audioSeconds, const Target &target);
    static QCoro::Task<> transcribe(QPointer<DictationController> self, std::uint64_t runID,
                                    std::shared_ptr<StreamSession> session, std::filesystem::path file,
                                    Target target);
    /// The session's finish(), run where the session lives; the caller resumes on its own thread.
    static QCoro::Task<QString> finishStream(std::shared_ptr<StreamSession> session,
                                             std::shared_ptr<DictationThread> thread);

    Services services_;
    Platform platform_;
    std::shared_ptr<spdlog::logger> log_;
    std::unique_ptr<DictationRecorder> recorder_;
    DictationState state_;
    std::optional<QString> lastTranscription_;
    std::int64_t limitNoticeTick_ = 0;
    std::optional<Run> run_;
    std::shared_ptr<LiveAudio> liveAudio_ = std::make_shared<LiveAudio>();
    std::uint64_t lastRunID_ = 0;
    /// What startMonitoring() found while a dictation ran, shown when it ends.
    std::optional<DictationState> monitoringAfterRun_;
    bool pressesSuspended_ = false;
    std::int64_t withheldPasteTick_ = 0;
    PasteWithheld lastWithheldReason_ = PasteWithheld::focusMoved;
};

} // namespace vesk
