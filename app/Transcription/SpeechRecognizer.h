#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <QString>
#include <qcoro/qcorotask.h>

#include "Models/Transcript.h"
#include "Transcription/FileTranscriber.h"

namespace vesk {

/// Audio as the recogniser takes it: 32-bit float samples, 16,000 per second, one channel.
/// Shared, because recognition and speaker diarization read the same hour of audio.
using MonoSamples = std::shared_ptr<const std::vector<float>>;

/// What the local engine asks of the local model manager: recognition of 16 kHz mono samples
/// with the selected model. WhisperTranscriber is the one implementation; the engine's tests
/// drive a fake.
class SpeechRecognizer {
public:
    /// Takes a whole percentage from 0 to 100; called from the recogniser's threads.
    using ProgressCallback = std::function<void(int percent)>;

    /// What one recognition gives: the segments and the model that recognised them.
    struct Recognition {
        std::vector<TranscriptSegment> segments;
        QString modelID;
    };

    /// Audio shorter than this (one 25 ms analysis frame) holds nothing to recognise: it gives
    /// no segments, and the recogniser's library is not called for it.
    static constexpr std::size_t minimumSamples = 400;

    virtual ~SpeechRecognizer() = default;

    /// Loads the selected model if needed and recognises `samples` in `language` ("auto" to
    /// detect it) with the model loaded when the recognition starts. Gives the trimmed,
    /// non-empty segments in time order, without speakers, each within the audio: it ends
    /// after it starts and at the latest samples->size() / 16 ms in. `shouldAbort` is called from the
    /// recogniser's threads between its units of work and may hold the calling thread, which
    /// holds the recognition where it is (the local engine holds a paused job there).
    /// Throws TranscriptionError: notReady or modelError when no model can be loaded, aborted
    /// when `shouldAbort` stopped it, recognitionFailed when the recogniser failed by itself.
    /// Starts and ends on the UI thread.
    virtual QCoro::Task<Recognition> transcribeSegments(MonoSamples samples, QString language,
                                                        ProgressCallback onProgress, JobCheck shouldAbort) = 0;
};

} // namespace vesk
