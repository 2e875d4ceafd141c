#pragma once

#include <functional>
#include <optional>

#include <QDateTime>
#include <QObject>

namespace vesk {

class AudioRecorder;
class RecordingsManager;

/// What the recording page needs to outlive it: when the running meeting recording started,
/// so that the page shows its clock when the user comes back to it, and the registration of
/// each finished recording in the library, once per stop, whichever section is shown and
/// whatever stopped it (the button, a lost microphone, sleep, the end of the program).
/// Lives as long as the application, on the UI thread.
class RecordingSession : public QObject {
    Q_OBJECT

public:
    using Clock = std::function<QDateTime()>;

    RecordingSession(AudioRecorder &recorder, RecordingsManager &recordings,
                     Clock now = &QDateTime::currentDateTimeUtc, QObject *parent = nullptr);

    /// When the running recording began to record; nothing while none runs.
    const std::optional<QDateTime> &startedAt() const { return startedAt_; }
    /// Seconds since startedAt, 0 while no recording runs.
    double elapsedSeconds() const;

signals:
    void startedAtChanged();

private:
    void recordingChanged();

    AudioRecorder &recorder_;
    RecordingsManager &recordings_;
    Clock now_;
    std::optional<QDateTime> startedAt_;
};

} // namespace vesk
