#pragma once

#include <optional>
#include <vector>

#include "Transcription/SpeechRecognizer.h"
#include "Transcription/TranscriptionError.h"

namespace vesk {

/// A recogniser for tests: reports the given percentages, then answers with the given timed
/// segments or fails; records what it was asked. Like the real one it stops with aborted()
/// when the cancel check is true.
class FakeSpeechRecognizer final : public SpeechRecognizer {
public:
    std::vector<TranscriptSegment> segments;
    std::vector<int> percents;
    std::optional<TranscriptionError> failure;
    std::optional<QString> loadedModel;
    QString selectedModel = "ggml-base";

    int calls = 0;
    QString lastLanguage;
    std::size_t lastSampleCount = 0;

    QCoro::Task<std::vector<TranscriptSegment>> transcribeSegments(MonoSamples samples, QString language,
                                                                 ProgressCallback onProgress,
                                                                 JobCheck shouldAbort) override
    {
        ++calls;
        lastLanguage = language;
        lastSampleCount = samples ? samples->size() : 0;
        for (const int percent : percents)
            onProgress(percent);
        if (failure)
            throw *failure;
        if (shouldAbort())
            throw TranscriptionError::aborted();
        co_return segments;
    }
    std::optional<QString> loadedModelID() const override { return loadedModel; }
    QString selectedModelID() const override { return selectedModel; }
};

} // namespace vesk
