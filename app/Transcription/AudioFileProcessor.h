#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "Transcription/SpeechRecognizer.h"

namespace vesk {

/// Turns an audio or video file into the one input of local recognition and diarization:
/// 16,000 samples per second, one channel, 32-bit float, scaled so that the loudest sample
/// has the magnitude 1.0. Holds no state; calls may run side by side.
class AudioFileProcessor {
public:
    static constexpr int sampleRate = 16000;

    /// The decoder's error; what() is the text the job shows.
    class ProcessingError : public std::exception {
    public:
        enum class Kind { invalidAudioFile, conversionFailed, unsupportedFormat };

        explicit ProcessingError(Kind kind) : kind_(kind) {}
        Kind kind() const { return kind_; }
        /// "The audio file is invalid or corrupted.", "Failed to convert the audio format." or
        /// "The audio format is not supported."
        const char *what() const noexcept override;

        friend bool operator==(const ProcessingError &a, const ProcessingError &b) { return a.kind_ == b.kind_; }

    private:
        Kind kind_;
    };

    /// Decodes on a worker thread while the caller's thread stays free. Between two packets it
    /// holds while `shouldPause` is true and stops with TranscriptionError::aborted() once
    /// `shouldAbort` is true (PauseHold.h). Throws ProcessingError (invalidAudioFile when the
    /// file cannot be opened, conversionFailed when it cannot be converted) or, when reading
    /// fails part way, media::MediaError with FFmpeg's text.
    QCoro::Task<MonoSamples> processAudioToSamples(std::filesystem::path file, JobCheck shouldPause = {},
                                                   JobCheck shouldAbort = {}) const;

    /// The same, synchronously on the calling thread; `beforePacket` as decodeAudioFile takes it.
    static std::vector<float> decode(const std::filesystem::path &file, const std::function<void()> &beforePacket = {});

    /// Scales the samples so that the largest magnitude becomes 1.0; silence stays silence and
    /// a peak of exactly 1.0 leaves them untouched.
    static void normalise(std::vector<float> &samples);
};

} // namespace vesk
