#pragma once

#include <atomic>
#include <optional>
#include <vector>

#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include "Transcription/SpeechRecognizer.h"
#include "Transcription/TranscriptionError.h"

namespace vesk {

/// A recogniser for tests: reports the given percentages, then answers with the given timed
/// segments or fails; records what it was asked. Like the real one it stops with aborted()
/// when the cancel check is true.
///
/// With `abortPolls` above 0 it works as the library does instead: on a worker thread it asks
/// the cancel check that many times, one unit of work after another, and reports the share
/// done after each (as a whole percentage); `pollsDone` counts the units done so far.
class FakeSpeechRecognizer final : public SpeechRecognizer {
public:
    std::vector<TranscriptSegment> segments;
    std::vector<int> percents;
    std::optional<TranscriptionError> failure;
    QString modelID = "ggml-base";
    int abortPolls = 0;

    int calls = 0;
    QString lastLanguage;
    std::size_t lastSampleCount = 0;
    std::atomic<int> pollsDone{0};

    QCoro::Task<Recognition> transcribeSegments(MonoSamples samples, QString language, ProgressCallback onProgress,
                                                JobCheck shouldAbort) override
    {
        ++calls;
        lastLanguage = language;
        lastSampleCount = samples ? samples->size() : 0;
        for (const int percent : percents)
            onProgress(percent);
        if (failure)
            throw *failure;
        if (abortPolls > 0) {
            QFuture<bool> polled = QtConcurrent::run([this, onProgress, shouldAbort, polls = abortPolls] {
                for (int poll = 0; poll < polls; ++poll) {
                    if (shouldAbort())
                        return false;
                    ++pollsDone;
                    onProgress(100 * (poll + 1) / polls);
                }
                return true;
            });
            if (!co_await polled)
                throw TranscriptionError::aborted();
        } else if (shouldAbort()) {
            throw TranscriptionError::aborted();
        }
        co_return Recognition{segments, modelID};
    }
};

} // namespace vesk
