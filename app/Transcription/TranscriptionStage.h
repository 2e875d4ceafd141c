#pragma once

namespace vesk {

/// The progress report of a running job: the phase it is in and the completed fraction of
/// that phase, 0 when the phase begins and 1 when it is done. An engine may report one phase
/// many times with growing progress.
struct TranscriptionStage {
    enum class Phase {
        uploading,             ///< the cloud engine sends the file; the local engine decodes it
        transcribing,          ///< speech recognition runs
        preparingDiarization,  ///< the local engine prepares its speaker models
        diarizing,             ///< the local engine splits the audio by speaker
    };

    Phase phase = Phase::uploading;
    double progress = 0;

    static TranscriptionStage uploading(double progress) { return {Phase::uploading, progress}; }
    static TranscriptionStage transcribing(double progress) { return {Phase::transcribing, progress}; }
    static TranscriptionStage preparingDiarization(double progress) { return {Phase::preparingDiarization, progress}; }
    static TranscriptionStage diarizing(double progress) { return {Phase::diarizing, progress}; }

    friend bool operator==(const TranscriptionStage &, const TranscriptionStage &) = default;
};

} // namespace vesk
