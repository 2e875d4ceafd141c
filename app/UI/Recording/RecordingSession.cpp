#include "UI/Recording/RecordingSession.h"

#include "Files/RecordingsManager.h"
#include "Recording/AudioRecorder.h"

namespace vesk {

RecordingSession::RecordingSession(AudioRecorder &recorder, RecordingsManager &recordings, Clock now, QObject *parent)
    : QObject(parent)
    , recorder_(recorder)
    , recordings_(recordings)
    , now_(std::move(now))
{
    if (recorder_.isRecording())
        startedAt_ = now_();
    connect(&recorder_, &AudioRecorder::isRecordingChanged, this, &RecordingSession::recordingChanged);
}

double RecordingSession::elapsedSeconds() const
{
    if (!startedAt_)
        return 0;
    return double(startedAt_->msecsTo(now_())) / 1000.0;
}

void RecordingSession::recordingChanged()
{
    if (recorder_.isRecording()) {
        startedAt_ = now_();
        emit startedAtChanged();
        return;
    }
    startedAt_.reset();
    emit startedAtChanged();
    // Every meeting recording is registered as multichannel, as the adoption of stray files does.
    if (const auto &file = recorder_.currentURL())
        recordings_.registerFinishedRecording(*file, true);
}

} // namespace vesk
