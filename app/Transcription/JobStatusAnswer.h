#pragma once

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>

#include "Models/BoundedJson.h"
#include "Transcription/CloudResults.h"

namespace vesk {

/// The answer to a job's status request (GET /v1/jobs/<id>), which carries the whole result
/// of a finished job: up to hundreds of megabytes for a long recording.
///
/// It is read as it streams from its file (Models/BoundedJson.h), and never held whole: only
/// the members that the status and the result's model use are kept, found by their place in
/// the answer (the names and indices that lead there, never a name that looks like a place);
/// everything else, the per-word lists above all, is passed over. Each sentence, paragraph and
/// utterance is decoded into the model as soon as it has been read. A member named twice counts
/// as its last occurrence, as in a parsed document. What it costs is the model, a few times
/// the text the result holds; a channel or alternative without text costs next to nothing, and
/// there are at most maximumChannels and maximumAlternatives of them.
struct JobStatusAnswer {
    /// The longest text (JSON string) an answer may hold: far beyond the whole transcript of a
    /// day's recording.
    static constexpr std::size_t maximumTextBytes = maxJsonTextBytes;
    /// The most channels, and alternatives in all channels, an answer may hold (counting every
    /// one read, also those of a member named again): one per audio channel and hypothesis,
    /// far beyond any recording.
    static constexpr std::size_t maximumChannels = 1024;
    static constexpr std::size_t maximumAlternatives = 1024;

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
    /// it is not JSON (naming the byte where it stopped, never quoting it) or is not an object,
    /// and JsonTooLarge (Models/BoundedJson.h) when it holds a text longer than
    /// maximumTextBytes or more channels or alternatives than the bounds: the answer may be
    /// sound, it is only more than is read.
    static JobStatusAnswer read(std::FILE *file);
};

} // namespace vesk
