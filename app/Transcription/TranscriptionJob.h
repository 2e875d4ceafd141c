#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Database/Records.h"
#include "Models/Uuid.h"

namespace vesk {

/// Which engine runs a job. Stored and passed as its raw text, "cloud" or "local".
enum class TranscriptionEngine { cloud, local };

std::string_view rawValue(TranscriptionEngine engine);
/// The engine of exactly "cloud" or "local"; nothing for any other text.
std::optional<TranscriptionEngine> transcriptionEngineFromRawValue(std::string_view text);

/// One request to transcribe one library item. `id` is the item's id and the queue's key for
/// the job; two jobs are equal only when every field is.
struct TranscriptionJob {
    Uuid id;
    std::filesystem::path sourceURL;  ///< the audio or video file to transcribe
    std::string displayName;          ///< how log lines name the job
    std::string language;             ///< "auto" or a language code of the local catalogue
    bool multichannel = false;
    TranscriptionEngine engine = TranscriptionEngine::cloud;

    friend bool operator==(const TranscriptionJob &, const TranscriptionJob &) = default;
};

/// The cloud jobs to resume at start-up, in the order of `pending`: one for each row whose
/// audio file exists inside `storageRoot`. Rows whose file is missing, or whose path would
/// lead out of the library, are skipped; their pending rows stay for the next start.
std::vector<TranscriptionJob> cloudJobsToResume(const std::vector<ResumableJob> &pending,
                                                const std::filesystem::path &storageRoot);

} // namespace vesk
