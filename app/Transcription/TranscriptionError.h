#pragma once

#include <exception>
#include <string>

namespace vesk {

/// The error of both transcription engines and of local recognition; what() is the text the
/// screens show for a failed job. `aborted` is a job ended by its cancel request: the queue ends
/// it without an error, but only when the job was really cancelled (TranscriptionQueue).
class TranscriptionError : public std::exception {
public:
    enum class Kind { modelError, notReady, audioReadFailed, aborted, recognitionFailed };

    /// Describes itself with `message` unchanged: the failure text recorded for the model.
    static TranscriptionError modelError(std::string message);
    /// "Whisper model is not loaded yet."
    static TranscriptionError notReady();
    /// "Failed to read audio file."
    static TranscriptionError audioReadFailed();
    /// "Transcription cancelled."
    static TranscriptionError aborted();
    /// "Speech recognition failed." The recogniser stopped without being asked to, so that the
    /// job shows as failed instead of passing for the user's cancel.
    static TranscriptionError recognitionFailed();

    Kind kind() const { return kind_; }
    const char *what() const noexcept override { return description_.c_str(); }

private:
    TranscriptionError(Kind kind, std::string description) : kind_(kind), description_(std::move(description)) {}

    Kind kind_;
    std::string description_;
};

} // namespace vesk
