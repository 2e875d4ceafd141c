#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include <QObject>
#include <QString>
#include <QThreadPool>

#include <spdlog/logger.h>

#include "Recording/AudioInputDevice.h"
#include "Recording/RecorderPlatform.h"
#include "Recording/RecordingMixer.h"

namespace vesk {

class AppSettings;

/// A failure to start a meeting recording.
class RecorderError : public std::runtime_error {
public:
    static RecorderError engineSetupFailed(const std::string &detail) { return RecorderError("Audio engine error: " + detail); }
    static RecorderError fileSetupFailed(const std::string &detail) { return RecorderError("Failed to create file: " + detail); }

private:
    using std::runtime_error::runtime_error;
};

/// Records a meeting: the chosen microphone and the computer's sound output, the loudspeaker
/// echo removed from the microphone when the output goes to speakers or an external display,
/// mixed into one 48 kHz mono AAC file "Meeting-<date>-<time>.m4a" in the recordings folder
/// (RecordingMixer does the per-buffer work; the system audio paces the file).
///
/// start() returns at once; the slow start sequence runs on the recorder's own worker thread
/// and its outcome shows in `isRecording` or `lastError`. A start while one is running or
/// while recording is refused. stop() returns once the file is finished and playable.
/// Watchdog: three seconds into a recording, a stream that has not delivered is reported in
/// `lastError` (the recording goes on). A microphone that goes away is replaced by the one
/// the microphone fallback offers, or the recording stops with the file kept; a lost
/// connection to the sound server stops the recording with the file kept. All operations
/// and every change of the observable state happen on the UI thread.
class AudioRecorder : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isRecording READ isRecording NOTIFY isRecordingChanged)
    Q_PROPERTY(bool isStarting READ isStarting NOTIFY isStartingChanged)
    Q_PROPERTY(QString currentURL READ currentURLText NOTIFY currentURLChanged)
    Q_PROPERTY(QString lastError READ lastError NOTIFY lastErrorChanged)
    Q_PROPERTY(float micLevel READ micLevel NOTIFY micLevelChanged)
    Q_PROPERTY(float systemLevel READ systemLevel NOTIFY systemLevelChanged)
    Q_PROPERTY(float micGain READ micGain WRITE setMicGain NOTIFY micGainChanged)
    Q_PROPERTY(float systemGain READ systemGain CONSTANT)

public:
    static constexpr int mixSampleRate = RecordingMixer::sampleRate;
    static constexpr float defaultMicGain = 5.0f;
    /// How long into a recording the watchdog looks at the two streams.
    static constexpr std::chrono::milliseconds watchdogDelay{3000};
    static constexpr const char *microphoneSwitchedReason = "Selected microphone was disconnected.";
    static constexpr const char *noFallbackMessage =
        "Selected microphone was disconnected and no fallback is available.";
    static constexpr const char *serverLostMessage =
        "The sound server stopped. The recording was saved up to this point.";

    /// Chooses the microphone to go on with when `lost`, the one recording, goes away;
    /// nothing when there is none. Asked on the UI thread.
    using MicrophoneFallback = std::function<std::optional<AudioInputDevice>(const AudioInputDevice &lost)>;

    /// `recordingsFolder` is asked at every start. The microphone gain comes from the
    /// setting "micGain" when it is above 0, else 5.0.
    AudioRecorder(std::function<std::filesystem::path()> recordingsFolder, std::unique_ptr<RecorderPlatform> platform,
                  AppSettings &settings, QObject *parent = nullptr);
    /// Waits for a running start sequence and stops a running recording.
    ~AudioRecorder() override;

    bool isRecording() const { return isRecording_; }
    bool isStarting() const { return isStarting_; }
    /// The file of the current or last recording, once a start has created it.
    const std::optional<std::filesystem::path> &currentURL() const { return currentURL_; }
    QString currentURLText() const;
    /// The warning or error to show; a null string when there is none.
    QString lastError() const { return lastError_; }
    float micLevel() const { return micLevel_; }
    float systemLevel() const { return systemLevel_; }
    /// Whether a screen shows the levels. Only then do the capture threads hand them to the UI
    /// thread, so that a recording with its meters out of sight never wakes it for them.
    /// Nothing shows them at first.
    void setLevelsShown(bool shown);
    float micGain() const { return micGain_; }
    /// Stored in "micGain" at every assignment.
    void setMicGain(float gain);
    float systemGain() const { return systemGain_; }

    /// Starts recording from `device`. Does nothing while recording or starting, or while
    /// an abandoned start has not ended yet.
    void start(const AudioInputDevice &device);
    /// Stops a running recording and returns once its file is finished; a failure to finish
    /// it is shown in `lastError`.
    Q_INVOKABLE void stop();
    /// Stops a running recording and shows `message`.
    void stopWithError(const QString &message);
    /// Records from another microphone without interrupting the recording; `reason`, when
    /// given, is shown together with the new device's name.
    void swapMicrophone(const AudioInputDevice &device, const std::optional<QString> &reason);
    /// Without one, a lost microphone stops the recording.
    void setMicrophoneFallback(MicrophoneFallback fallback) { microphoneFallback_ = std::move(fallback); }

    /// For the end of the process or the machine's sleep: stops the recording, so that its
    /// file is finished. A start sequence still running is undone: it is waited for up to
    /// `timeout` and its file removed, as is the file of one that outlasts the wait, so that
    /// neither an empty recording nor a half-written file is left for the library.
    void finishForExit(std::chrono::milliseconds timeout);

signals:
    void isRecordingChanged();
    void isStartingChanged();
    void currentURLChanged();
    void lastErrorChanged();
    void micLevelChanged();
    void systemLevelChanged();
    void micGainChanged();

private:
    struct StartOutcome {
        std::optional<std::filesystem::path> file;
        std::optional<std::string> error;
    };

    StartOutcome startInternal(const AudioInputDevice &device);
    /// Takes the outcome of the start sequence, once, and finishes the start with it.
    void deliverStartOutcome();
    void finishStart(const StartOutcome &outcome);
    void microphoneLost(unsigned generation, MicCapture::Loss loss);
    void systemCaptureFailed(unsigned generation, const SystemCaptureError &error);
    /// Undoes a failed start, removing the `file` it created.
    void cleanupFailedStart(const std::optional<std::filesystem::path> &file);
    void stopMicrophone();
    /// Closes the recording file and forgets the converters; the description of a failure
    /// to finish the file, if any (it is logged).
    std::optional<std::string> finishFile();
    void stopSystemCaptureInBackground();
    void checkWatchdog();
    std::unique_ptr<MicCapture> makeMicCapture(const AudioInputDevice &device);
    /// Runs `step` on the UI thread unless the recorder is gone by then.
    void post(std::function<void()> step);
    /// The newest levels of both streams on their way to the UI thread: at most one step at
    /// a time and one every levelInterval, so the meters do not wake the UI thread for every
    /// buffer of both streams. The interval is the length of a capture buffer: each step
    /// still carries every stream's newest buffer, and the window draws the meters at most
    /// ten times a second.
    struct Meters {
        std::atomic<float> mic = 0;
        std::atomic<float> system = 0;
        std::atomic<bool> posted = false;
        std::atomic<std::int64_t> lastPostNs = 0;
        std::atomic<bool> shown = false;
    };
    static constexpr std::int64_t levelIntervalNs = 100'000'000;
    void postLevels();

    void setIsRecording(bool value);
    void setIsStarting(bool value);
    void setCurrentURL(const std::filesystem::path &file);
    void setLastError(const QString &value);
    /// Sets a meter to `value` unless it has it or buffers still in flight after a stop
    /// would move it; true when it changed.
    bool updateLevel(float &level, float value) const;
    void setMicLevel(float value);
    void setSystemLevel(float value);

    std::function<std::filesystem::path()> recordingsFolder_;
    std::unique_ptr<RecorderPlatform> platform_;
    AppSettings &settings_;
    std::shared_ptr<spdlog::logger> log_;
    Meters meters_;
    RecordingMixer mixer_;

    bool isRecording_ = false;
    bool isStarting_ = false;
    std::optional<std::filesystem::path> currentURL_;
    QString lastError_;
    float micLevel_ = 0;
    float systemLevel_ = 0;
    float micGain_ = defaultMicGain;
    const float systemGain_ = 1.0f;

    // Set by the start sequence on the worker thread before it reports back; afterwards
    // touched on the UI thread only.
    std::unique_ptr<MicCapture> micCapture_;
    std::unique_ptr<SystemAudioCapture> systemCapture_;
    std::optional<AudioInputDevice> micDevice_;
    /// Tells the captures of this recording and microphone from earlier ones whose reports
    /// are still on their way.
    std::atomic<unsigned> micGeneration_ = 0;
    std::atomic<unsigned> recordingGeneration_ = 0;
    /// A loss reported while the start sequence ran, handled once it has ended.
    std::optional<MicCapture::Loss> lossWhileStarting_;
    MicrophoneFallback microphoneFallback_;

    /// Between the start sequence on the worker and the UI thread.
    std::mutex startLock_;
    std::optional<StartOutcome> startOutcome_;
    std::optional<std::filesystem::path> startingFile_;
    bool startAbandoned_ = false;
    bool abandonedStartRunning_ = false;   // UI thread only

    std::unique_ptr<Timer> watchdog_;
    /// Runs the start sequence and the stops of system captures, one at a time and in order,
    /// so that a new start never meets the system capture of the last recording still running.
    QThreadPool worker_;
};

} // namespace vesk
