#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vesk {

/// A speaker-diarization engine: who spoke when in 16 kHz mono samples. DiarizationService
/// makes one, prepares it once and keeps it; any engine (ours without models, or one with
/// speaker models) fits behind this.
class DiarizationEngine {
public:
    /// One stretch of speech by one speaker, in seconds from the start of the samples.
    struct Segment {
        std::string speakerId;  ///< the same text for every segment of one speaker in a result
        float start = 0;
        float end = 0;
    };
    /// How much of the work is done, of a total; called from the engine's thread.
    using Progress = std::function<void(long long done, long long total)>;
    /// Called from the engine's thread between its units of work, often enough that the work
    /// can stop within a fraction of a second: it may hold the thread (the job is paused) or
    /// throw (the job is cancelled), which the engine lets pass.
    using Checkpoint = std::function<void()>;

    virtual ~DiarizationEngine() = default;

    /// Gets the engine ready to process (its models or its settings). Blocking; throws a
    /// std::exception whose what() says why it cannot.
    virtual void prepare() = 0;
    /// The speaker segments of the samples, in time order. Blocking; throws on failure.
    /// `onProgress` and `checkpoint` may be empty.
    virtual std::vector<Segment> process(const std::vector<float> &samples, const Progress &onProgress,
                                         const Checkpoint &checkpoint = {}) = 0;
};

/// Makes a new, unprepared engine.
using DiarizationEngineFactory = std::function<std::unique_ptr<DiarizationEngine>()>;

} // namespace vesk
