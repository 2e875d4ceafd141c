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
    /// The most samples one job takes, about 37.3 hours: the samples are held in memory
    /// (4 bytes each, 8.6 GB at the limit).
    static constexpr std::size_t maximumSamples = 2'147'483'647;

    /// The decoder's error; what() is the text the job shows.
    class ProcessingError : public std::exception {
    public:
        enum class Kind { invalidAudioFile, conversionFailed, unsupportedFormat, tooLong };

        explicit ProcessingError(Kind kind) : kind_(kind) {}
        Kind kind() const { return kind_; }
        /// "The audio file is invalid or corrupted.", "Failed to convert the audio format.",
        /// "The audio format is not supported." or "The recording is too long to transcribe
        /// (over 37 hours)."
        const char *what() const noexcept override;

        friend bool operator==(const ProcessingError &a, const ProcessingError &b) { return a.kind_ == b.kind_; }

    private:
        Kind kind_;
    };

    /// Decodes on a worker thread while the caller's thread stays free. Between two packets it
    /// holds while `shouldPause` is true and stops with TranscriptionError::aborted() once
    /// `shouldAbort` is true (PauseHold.h). Throws ProcessingError (invalidAudioFile when the
    /// file cannot be opened, conversionFailed when it cannot be converted, tooLong as soon
    /// as it holds more than maximumSamples) or, when reading fails part way,
    /// media::MediaError with FFmpeg's text. The samples are all finite (normalise).
    QCoro::Task<MonoSamples> processAudioToSamples(std::filesystem::path file, JobCheck shouldPause = {},
                                                   JobCheck shouldAbort = {}) const;

    /// The same, synchronously on the calling thread; `beforePacket` as decodeAudioFile takes it.
    static std::vector<float> decode(const std::filesystem::path &file, const std::function<void()> &beforePacket = {});

    /// Makes every sample finite, then scales the samples so that the largest magnitude
    /// becomes 1.0; silence stays silence and a peak of exactly 1.0 leaves them untouched. A
    /// NaN becomes 0 and an infinity the largest finite magnitude with its sign (1.0 when there
    /// is none), so that one broken sample neither silences nor poisons the rest.
    static void normalise(std::vector<float> &samples);
};

} // namespace vesk
