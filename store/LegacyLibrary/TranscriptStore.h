#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "Models/Timestamp.h"
#include "Models/Transcript.h"

namespace vesk {

/// Reads a file whole; nothing when it is not a regular file or cannot be read.
std::optional<std::string> readFileContents(const std::filesystem::path &file);
/// Reads a JSON file as readFileContents does, but of a file longer than maxJsonBytes only
/// its first maxJsonBytes + 1 bytes: enough for the bounded parser to refuse it as too large,
/// without the rest of a file of any size ever being held.
std::optional<std::string> readJsonFileContents(const std::filesystem::path &file);

/// The sidecar files of the older file-based library, which is read once by the import and
/// never written. Sidecars are read with snake-case key matching (Import/SnakeCaseKeys.h) and
/// ISO 8601 dates without fractional seconds.
namespace TranscriptStore {

/// A recording's "<base>.meta.json".
struct RecordingMeta {
    bool multichannel = false;
};

/// A recording's "<base>.pending.json": a cloud job that was in flight.
struct PendingTranscription {
    std::string jobID; ///< under "job_id" or "jobID"
    Timestamp startedAt;
};

/// Required key "multichannel". Throws DecodingError (Models/JsonFields.h).
void from_json(const nlohmann::json &json, RecordingMeta &meta);
/// Required keys: the job id and "started_at". Throws DecodingError.
void from_json(const nlohmann::json &json, PendingTranscription &pending);

/// Decodes sidecar text with these settings; throws DecodingError.
template<typename T>
T decode(std::string_view text);

/// The transcript sidecar at `file`, or nothing: a file that is missing or unreadable silently,
/// one that does not decode with an error in the log.
std::optional<Transcript> load(const std::filesystem::path &file);

} // namespace TranscriptStore
} // namespace vesk
