#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <QString>

#include "Models/Transcript.h"
#include "Transcription/CloudResults.h"
#include "Transcription/TranscriberError.h"

namespace spdlog {
class logger;
}

namespace vesk {

class AppSettings;
class AuthManager;

/// The client of cloud batch transcription; one instance for the life of the application. It
/// keeps no job state: each operation reads the base address and the token when it runs.
class CloudTranscriber {
public:
    /// Reads the base address of `settings` and the token of `auth` at every request.
    CloudTranscriber(const AppSettings &settings, const AuthManager &auth);

    /// The segments of a finished job in their final order: per channel the paragraphs of its
    /// first alternative, else the utterances of that channel, else its whole transcript; then
    /// a stable sort by start. Throws TranscriberError noTranscript when nothing is usable,
    /// including a time that does not fit in milliseconds.
    static std::vector<TranscriptSegment> parseSegments(const DeepgramResponse &response);

    /// Seconds as whole milliseconds, truncated toward zero; a time before the start of the
    /// audio counts as its start. Nothing for a value that is not finite or does not fit.
    static std::optional<std::int64_t> milliseconds(double seconds);

private:
    const AppSettings &settings_;
    const AuthManager &auth_;
    std::shared_ptr<spdlog::logger> log_;
};

} // namespace vesk
