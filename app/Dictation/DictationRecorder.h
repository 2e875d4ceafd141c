#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

#include "Dictation/DictationCapture.h"
#include "Dictation/DictationRecorderError.h"
#include "Platform/Timer.h"
#include "Recording/AudioInputDevice.h"

namespace vesk {

/// Records the microphone while a dictation runs: into a 16 kHz mono 16-bit WAV file in a
/// folder of this user alone (dictation_folder), with each converted buffer handed to the chunk
/// callback for live streaming and the level meter published ten times a second in
/// `spectrum`. Lives on the UI thread.
///
/// The dictation controller sets micGain, calls start() and then sets the chunk callback to
/// send to the live stream; on release it calls stop() and owns the file it returns. What a
/// run that ended mid-dictation left in the folder, the controller takes at its start
/// (takeLeftovers).
class DictationRecorder : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isRecording READ isRecording NOTIFY isRecordingChanged)
    Q_PROPERTY(QString lastError READ lastError NOTIFY lastErrorChanged)
    Q_PROPERTY(QList<float> spectrum READ spectrum NOTIFY spectrumChanged)
    Q_PROPERTY(float micGain READ micGain WRITE setMicGain NOTIFY micGainChanged)

public:
    /// What the recorder needs of the machine; system() gives the real one.
    struct Platform {
        DictationCapture::MicCaptureFactory makeMicCapture;
        /// Timers on the UI thread (the meter).
        TimerFactory timers;
        /// The folder of the recordings: made owner-only when a recording starts, refused when
        /// another user owns it or it is open to others.
        std::filesystem::path tempFolder;
        /// The local date and time, for the file names.
        std::function<QDateTime()> now;

        static Platform system();
    };

    static constexpr float defaultMicGain = 5.0f;
    static constexpr std::chrono::milliseconds meterInterval{100};
    /// Recordings shorter than this are deleted by stop().
    static constexpr std::int64_t minimumDurationMs = 300;

    explicit DictationRecorder(Platform platform = Platform::system(), QObject *parent = nullptr);
    ~DictationRecorder() override;

    /// Starts recording `device` (only its id counts) into a new owner-only file, named by
    /// makeFileName (with "-2", "-3"… when that name is taken). Does nothing while recording.
    /// Throws DictationRecorderError, whose description is then also lastError; a folder that
    /// is not this user's alone fails as fileSetupFailed.
    void start(const AudioInputDevice &device);

    /// Ends the recording once every chunk of it has reached the chunk callback, and clears the
    /// callback. Returns the file, or nothing when not recording or when the recording is
    /// shorter than minimumDurationMs or unreadable (the file is then deleted).
    std::optional<std::filesystem::path> stop();

    /// Receives every chunk from the next captured buffer on (DictationCapture::ChunkCallback:
    /// on the chunk thread, in order); empty stops delivery.
    void setOnAudioChunk(DictationCapture::ChunkCallback callback);

    bool isRecording() const { return isRecording_; }
    /// The file being written; nothing while idle.
    const std::optional<std::filesystem::path> &currentURL() const { return currentURL_; }
    /// The description of the last failed start; empty when the last start did not fail.
    QString lastError() const { return lastError_; }
    /// The meter's ten band levels, each 0…1; zeros while idle.
    QList<float> spectrum() const { return spectrum_; }
    /// The gain of the next start; values below 1 record at 1.
    float micGain() const { return micGain_; }
    void setMicGain(float gain);

    /// The recordings that earlier runs left in the folder (the program ended while
    /// recording, or before the history filed them), each with the sizes of what it holds; not
    /// while recording. Those shorter than minimumDurationMs are deleted, as stop() would have;
    /// the others are the caller's. Nothing when the folder is missing or not private.
    std::vector<std::filesystem::path> takeLeftovers();

    /// "Dictation-" and the local time as "yyyy-MM-dd-HHmmss-zzz", then ".wav".
    static QString makeFileName(const QDateTime &now);

signals:
    void isRecordingChanged();
    void currentURLChanged();
    void lastErrorChanged();
    void spectrumChanged();
    void micGainChanged();

private:
    void setRecording(bool recording);
    void setSpectrum(QList<float> spectrum);
    void setLastError(const QString &error);
    static bool isTooShort(const std::filesystem::path &file);
    /// `name` in `folder`, numbered when a file of that name is there.
    static std::filesystem::path unusedFile(const std::filesystem::path &folder, const QString &name);

    Platform platform_;
    bool isRecording_ = false;
    std::optional<std::filesystem::path> currentURL_;
    QString lastError_;
    QList<float> spectrum_;
    float micGain_ = defaultMicGain;
    DictationCapture core_;
    std::unique_ptr<Timer> meterTimer_;
};

} // namespace vesk
