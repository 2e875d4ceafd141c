/*
 * Converts engines to and from their stored text and rebuilds cloud jobs from the rows left
 * pending at the last exit.
 */
#include "Transcription/TranscriptionJob.h"

#include <system_error>

#include "Files/LibraryPath.h"

namespace vesk {

std::string_view rawValue(TranscriptionEngine engine)
{
    return engine == TranscriptionEngine::local ? "local" : "cloud";
}

std::optional<TranscriptionEngine> transcriptionEngineFromRawValue(std::string_view text)
{
    if (text == "cloud")
        return TranscriptionEngine::cloud;
    if (text == "local")
        return TranscriptionEngine::local;
    return std::nullopt;
}

std::vector<TranscriptionJob> cloudJobsToResume(const std::vector<ResumableJob> &pending,
                                                const std::filesystem::path &storageRoot)
{
    std::vector<TranscriptionJob> jobs;
    for (const ResumableJob &row : pending) {
        const std::optional<std::filesystem::path> source = resolveLibraryPath(storageRoot, row.audioRelPath);
        std::error_code error;
        // A row that resolves to no path is ruled out before the path is read. With the error code
        // overload, a lookup that fails counts as a missing file instead of throwing and losing
        // the remaining rows.
        if (!source || !std::filesystem::exists(*source, error))
            continue;
        jobs.push_back({row.mediaItemID, *source, row.displayName, row.language, row.multichannel,
                        TranscriptionEngine::cloud});
    }
    return jobs;
}

} // namespace vesk
