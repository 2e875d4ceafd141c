#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QThreadPool>
#include <qcoro/qcorotask.h>

#include "Models/Transcript.h"

struct whisper_context;
struct whisper_full_params;

namespace vesk {

/// One loaded speech model: the only code that calls whisper.cpp. Every operation runs on the
/// context's own worker thread, one at a time and in the order asked, so the library context
/// is never used by two threads at once and never freed under a running recognition.
///
/// Held through std::shared_ptr by the model manager and by each running recognition; the
/// last holder must let it go on the thread that awaits it (never from inside an operation).
class WhisperContext {
public:
    using ProgressCallback = std::function<void(int percent)>;
    using AbortCheck = std::function<bool()>;

    /// The most samples one recognition takes: the library counts them in an int.
    static constexpr std::size_t maximumSamples = 2'147'483'647;

    /// How one recognition ended, with its segments when it finished.
    struct Recognition {
        enum class End {
            finished,
            stopped,  ///< `shouldAbort` answered true
            failed,   ///< the library failed or threw, the context was released, or too many samples
        };
        End end = End::failed;
        std::vector<TranscriptSegment> segments;
    };

    /// Loads the model file on a new context's worker thread, with flash attention on and the
    /// library's defaults otherwise. Gives null when the library cannot load the file (missing,
    /// not a model, unreadable, or it threw).
    static QCoro::Task<std::shared_ptr<WhisperContext>> create(std::string modelPath);

    ~WhisperContext();
    WhisperContext(const WhisperContext &) = delete;
    WhisperContext &operator=(const WhisperContext &) = delete;

    /// Recognises all `samples` (16 kHz mono) in one library call: greedy sampling at
    /// temperature 0.2, no carried context, the language code or "auto" without one, the
    /// initial prompt only when given and not empty. `onProgress` and `shouldAbort` are called
    /// from the library's threads. `shouldAbort` is asked on the calling thread between the
    /// library's passes, outside its parallel computation: before and after each encoder pass
    /// (one per 30 s window) and after each decoder pass (one per token step). Holding the thread
    /// there holds the recognition and keeps none of the library's other threads busy. Nothing
    /// asks within a pass, so one pass is the longest wait: an encoder pass of a large model, or
    /// any pass on a machine whose cores are all busy, since the library's threads meet at every
    /// step of a pass. Gives the segments with trimmed, non-empty text in the library's order
    /// when it finished. A throw inside the library is logged with its text and ends the
    /// recognition as failed.
    QCoro::Task<Recognition> transcribeSegments(std::shared_ptr<const std::vector<float>> samples,
                                                std::optional<std::string> language,
                                                std::optional<std::string> initialPrompt, ProgressCallback onProgress,
                                                AbortCheck shouldAbort);

    /// Frees the library context after the operations already asked for; later recognitions
    /// give none. Releasing again does nothing.
    QCoro::Task<> release();

    /// min(max(processors − 2, 1), 8): two logical cores stay with the rest of the system.
    static int threadCount(int processors);
    /// The recognition parameters; `language` and `initialPrompt` must outlive their use.
    static whisper_full_params recognitionParams(const std::optional<std::string> &language,
                                                 const std::optional<std::string> &initialPrompt, int processors);
    /// One library segment (times in 10 ms units) as a transcript segment in milliseconds with
    /// its text trimmed of white space; none when nothing but white space is left.
    static std::optional<TranscriptSegment> segment(std::int64_t t0, std::int64_t t1, const char *text);

private:
    WhisperContext();

    /// Runs on the worker thread.
    Recognition recognise(const std::vector<float> &samples, const std::optional<std::string> &language,
                          const std::optional<std::string> &initialPrompt, const ProgressCallback &onProgress,
                          const AbortCheck &shouldAbort);

    whisper_context *ctx_ = nullptr;
    QThreadPool worker_;
};

} // namespace vesk
