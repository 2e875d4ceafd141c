#pragma once

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>

#include "Transcription/CloudResults.h"

namespace vesk {

/// The answer to a job's status request (GET /v1/jobs/<id>), which carries the whole result
/// of a finished job: up to hundreds of megabytes for a long recording.
///
/// It is read as it streams from its file, and never held whole: only the members that the
/// status and the result's model use are kept (the per-word lists, most of an answer, are
/// passed over), and each paragraph and utterance is decoded into the model as soon as it has
/// been read. What it costs is the model, a few times the text the result holds.
struct JobStatusAnswer {
    /// The longest text (JSON string) an answer may hold: far beyond the whole transcript of a
    /// day's recording.
    static constexpr std::size_t maximumTextBytes = 32 * 1024 * 1024;

    /// "status", when it is a string.
    std::optional<std::string> status;
    /// "error", when it is a string: a failed job's reason.
    std::optional<std::string> error;
    /// Whether "result" is there as an object.
    bool hasResult = false;
    /// The result, when it is an object of the expected form (DeepgramResponse::decode's rules).
    std::optional<DeepgramResponse> result;
    /// Why the result object does not have the expected form.
    std::optional<std::string> resultFailure;

    /// Reads the answer from `file` to its end. Throws DecodingError (Models/JsonFields.h) when
    /// it is not JSON (naming the byte where it stopped, never quoting it), holds a text longer
    /// than maximumTextBytes, or is not an object.
    static JobStatusAnswer read(std::FILE *file);
};

} // namespace vesk
