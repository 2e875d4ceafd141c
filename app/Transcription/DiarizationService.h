#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QFuture>
#include <qcoro/qcorotask.h>

#include "Transcription/DiarizationEngine.h"
#include "Transcription/SpeechRecognizer.h"

namespace vesk {

/// Who spoke when, for the local engine. Makes the diarization engine and prepares it once
/// per run of the application: callers that come while a preparation runs join it, and a
/// failed preparation is tried again on the next call. The engine works on a worker thread
/// while the caller waits. Lives on the UI thread.
class DiarizationService {
public:
    /// One stretch of speech by one speaker; milliseconds from the start of the samples.
    struct SpeakerSegment {
        std::string speakerId;
        std::int64_t startMs = 0;
        std::int64_t endMs = 0;
        friend bool operator==(const SpeakerSegment &, const SpeakerSegment &) = default;
    };

    class DiarizationError : public std::exception {
    public:
        /// "Speaker diarization model is not loaded yet."
        const char *what() const noexcept override { return "Speaker diarization model is not loaded yet."; }
        friend bool operator==(const DiarizationError &, const DiarizationError &) { return true; }
    };

    /// Takes the engine maker; the default makes the model-free CepstralDiarizer.
    explicit DiarizationService(DiarizationEngineFactory makeEngine = {});
    ~DiarizationService();
    DiarizationService(const DiarizationService &) = delete;
    DiarizationService &operator=(const DiarizationService &) = delete;

    /// Makes sure the engine is prepared; throws the engine's error when it cannot be.
    QCoro::Task<> prepare();
    /// The speaker segments of the samples in the engine's order, preparing first if needed.
    /// `onProgress` and `checkpoint` (either may be empty) are called from the engine's thread;
    /// what `checkpoint` throws ends the work and is thrown on. Throws the engine's error, or
    /// DiarizationError when no engine could be had.
    QCoro::Task<std::vector<SpeakerSegment>> diarize(MonoSamples samples, DiarizationEngine::Progress onProgress,
                                                     DiarizationEngine::Checkpoint checkpoint = {});
    bool isPrepared() const { return manager_ != nullptr; }

    /// Seconds to milliseconds, formed in single precision and rounded half away from zero.
    /// Segments whose times are not finite or do not fit are left out.
    static std::vector<SpeakerSegment> toSpeakerSegments(const std::vector<DiarizationEngine::Segment> &segments);

    /// An engine, or what its preparation threw.
    struct Prepared {
        std::shared_ptr<DiarizationEngine> engine;
        std::exception_ptr error;
    };

private:
    DiarizationEngineFactory makeEngine_;
    std::shared_ptr<DiarizationEngine> manager_;
    std::optional<QFuture<Prepared>> inFlightPrepare_;
    std::uint64_t prepareRound_ = 0;  ///< which preparation inFlightPrepare_ is
};

} // namespace vesk
