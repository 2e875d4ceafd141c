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

    /// Recognition goes through a recording in windows of about this many samples (three
    /// minutes), one library call each: the library computes a call's whole spectrum before it
    /// asks any check, so the window bounds how long a pause or cancel waits there.
    static constexpr std::size_t windowSamples = 3 * 60 * 16000;
    /// A window ends in the quietest tenth of a second of its last half-minute, so that a cut
    /// falls between words rather than through one.
    static constexpr std::size_t cutSearchSamples = 30 * 16000;
    /// The library reads 200 samples on either side of the audio for its spectrum's edges and
    /// looks at nothing unless its spectrum runs past 100 ms, which takes this many samples:
    /// shorter audio is padded with silence to this length.
    static constexpr std::size_t libraryMinimumSamples = 1800;
    /// Without a language, the library detects it in the first 30 s of the recording, the
    /// audio one of its encoder passes takes.
    static constexpr std::size_t languageSamples = 30 * 16000;

    /// A stretch of the recording recognised in one library call: [start, end) in samples.
    struct Window {
        std::size_t start = 0;
        std::size_t end = 0;
        friend bool operator==(const Window &, const Window &) = default;
    };

    /// How one recognition ended, with its segments when it finished.
    struct Recognition {
        enum class End {
            finished,
            stopped,  ///< `shouldAbort` answered true
            failed,   ///< the library failed or threw, or the context was released
        };
        End end = End::failed;
        std::vector<TranscriptSegment> segments;
    };

    /// Loads the model file on a new context's worker thread, with flash attention on and the
    /// library's defaults otherwise. Gives null when the file fails whisperModelFileFault()
    /// (the library never sees it) or the library cannot load it (or threw).
    static QCoro::Task<std::shared_ptr<WhisperContext>> create(std::string modelPath);

    ~WhisperContext();
    WhisperContext(const WhisperContext &) = delete;
    WhisperContext &operator=(const WhisperContext &) = delete;

    /// Recognises `samples` (16 kHz mono) window by window (windows()), one library call each:
    /// greedy sampling at temperature 0.2, no carried context, the language code or, without
    /// one, the language the library detects in the first languageSamples (a step of its own
    /// before the first window; an English-only model is taken as English), which then holds
    /// for the whole recording; the initial prompt only when given and not empty. Fewer than
    /// SpeechRecognizer::minimumSamples samples give no segments without calling the library;
    /// fewer than libraryMinimumSamples are padded with silence.
    ///
    /// Segment times count from the start of the recording, and every segment lies within the
    /// audio: the library's times may run past the end of its window, and of the audio
    /// (padding included), so a segment ends at the latest where the next window begins or
    /// where the audio ends; one that would start there or later, or that has no length, is
    /// dropped. So the segments start in order, each ends after it starts and none ends after
    /// samples.size() / 16 ms.
    ///
    /// `onProgress` (over the whole recording) and `shouldAbort` are called from the library's
    /// threads. `shouldAbort` is asked on the calling thread between the library's passes,
    /// outside its parallel computation: first of all before anything is computed, before
    /// the language detection's encoder pass, before each window, before and after each
    /// encoder pass (one per 30 s) and after each decoder pass (one per token step). Holding
    /// the thread there holds the recognition and keeps none of the library's other threads
    /// busy. Nothing asks within a pass (the language detection's is an encoder pass and one
    /// decoder step) or while a spectrum is computed, so one of those is the longest wait: an
    /// encoder pass of a large model, or any pass on a machine whose cores are all busy, since
    /// the library's threads meet at every step of a pass. Gives the segments with trimmed,
    /// non-empty text in the library's order when it finished. A throw inside the library is
    /// logged with its text and ends the recognition as failed, and so does a language the
    /// library cannot detect.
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
    /// The windows of a recording of `samples`: one while it is at most windowSamples +
    /// cutSearchSamples long; otherwise each but the last about windowSamples long, cut at
    /// the middle of the quietest 0.1 s of its last cutSearchSamples, on a 10 ms boundary.
    static std::vector<Window> windows(const std::vector<float> &samples);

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
