#pragma once

#include <vector>

#include "Platform/Timer.h"
#include "Transcription/AudioFileProcessor.h"
#include "Transcription/DiarizationService.h"
#include "Transcription/FileTranscriber.h"
#include "Transcription/SpeechRecognizer.h"

namespace vesk {

class MediaRepository;

/// The local engine: decodes the job's file to 16 kHz mono, recognises speech in it with the
/// selected local model, splits the same samples by speaker, gives each recognised segment
/// the speaker that overlaps it most and saves the transcript in the library. Nothing leaves
/// the machine. Runs on the UI thread between its waits; the heavy work runs on worker
/// threads. Stages: uploading (decoding) rising to 1, transcribing 0 to 1,
/// preparingDiarization (only while the speaker engine is first prepared), diarizing 0 to 1.
///
/// A paused job holds wherever it works: between the decoder's packets, inside recognition
/// (in the recogniser's abort check), between the diarizer's units of work and between the
/// phases; its reported progress stands still meanwhile. The transcript names the model that
/// recognised it. A failed speaker split does not lose the recognised text: the transcript is
/// saved without speakers. A cancel request is answered at each of those points up to the
/// save; a job cancelled while it diarizes saves nothing. The transcript is as long as the
/// audio (its samples / 16 ms), whatever its segments. Audio shorter than
/// SpeechRecognizer::minimumSamples (a header without data, an empty audio track) is not
/// split by speaker: its transcript has no segments and no length.
class LocalFileTranscriber : public FileTranscriber {
public:
    /// `timers` drive the progress of the two phases that report none of their own.
    LocalFileTranscriber(SpeechRecognizer &whisper, DiarizationService &diarization, MediaRepository &repository,
                         AudioFileProcessor audio = {}, TimerFactory timers = eventLoopTimers());

    QCoro::Task<Transcript> run(TranscriptionJob job, StageCallback onStage, JobCheck shouldAbort,
                                JobCheck shouldPause) override;

    /// Gives every segment the speaker whose speaker segments overlap it longest; segments
    /// that no speaker segment overlaps, and all of them when there are no speaker segments,
    /// keep no speaker. A speaker id ending in "_" and a number n from 1 up is speaker n − 1;
    /// any other id is numbered in order of first appearance from 0.
    static std::vector<TranscriptSegment>
    assignSpeakers(std::vector<TranscriptSegment> segments,
                   const std::vector<DiarizationService::SpeakerSegment> &speakers);

private:
    SpeechRecognizer &whisper_;
    DiarizationService &diarization_;
    MediaRepository &repository_;
    AudioFileProcessor audio_;
    TimerFactory timers_;
};

} // namespace vesk
