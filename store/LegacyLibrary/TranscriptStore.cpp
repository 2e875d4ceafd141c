/*
 * Reads sidecar files into memory and decodes them into typed values: the text goes through the
 * snake-case parse, then through the from_json of the requested type. load joins both steps and
 * turns a failure into an empty result, whereas decode lets DecodingError reach its caller.
 */
#include "LegacyLibrary/TranscriptStore.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <limits>

#include <nlohmann/json.hpp>

#include "LegacyLibrary/SnakeCaseKeys.h"
#include "Log/Log.h"
#include "Models/BoundedJson.h"
#include "Models/JsonFields.h"

namespace vesk {

namespace {

std::optional<std::string> readAtMost(const std::filesystem::path &file, std::size_t limit)
{
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error))
        return std::nullopt;
    std::ifstream stream(file, std::ios::binary);
    if (!stream)
        return std::nullopt;
    std::string contents;
    std::array<char, 64 * 1024> block;
    while (contents.size() < limit) {
        // Asks for no more than is left of the limit. A short last block puts the stream in a
        // failed state, but gcount still tells how many bytes came, so they are appended before
        // the state is tested.
        stream.read(block.data(), std::streamsize(std::min(block.size(), limit - contents.size())));
        contents.append(block.data(), std::size_t(stream.gcount()));
        if (!stream)
            break;
    }
    // Reaching the end of the file does not set bad(); only a read error discards what was
    // gathered.
    if (stream.bad())
        return std::nullopt;
    return contents;
}

} // namespace

std::optional<std::string> readFileContents(const std::filesystem::path &file)
{
    return readAtMost(file, std::numeric_limits<std::size_t>::max());
}

std::optional<std::string> readJsonFileContents(const std::filesystem::path &file)
{
    return readAtMost(file, maxJsonBytes + 1);
}

namespace TranscriptStore {

void from_json(const nlohmann::json &json, RecordingMeta &meta)
{
    meta.multichannel = json_fields::requiredBool(json, "multichannel");
}

void from_json(const nlohmann::json &json, PendingTranscription &pending)
{
    using namespace json_fields;
    // Key conversion has already run: "job_id" arrives as "jobId", while "jobID" has no underscore
    // and arrives unchanged.
    if (const auto jobId = optionalString(json, "jobId"))
        pending.jobID = *jobId;
    else
        pending.jobID = requiredString(json, "jobID");
    pending.startedAt = requiredDate(json, "startedAt");
}

template<typename T>
T decode(std::string_view text)
{
    const auto json = parseWithSnakeCaseKeys(text);
    // Exceptions of the JSON library raised while converting to T become DecodingError, so load
    // needs to catch only that type.
    try {
        return json.get<T>();
    } catch (const nlohmann::json::exception &error) {
        throw DecodingError(error.what());
    }
}

// The template's body is visible only here, so a further sidecar type needs its own instantiation
// to link.
template Transcript decode<Transcript>(std::string_view);
template RecordingMeta decode<RecordingMeta>(std::string_view);
template PendingTranscription decode<PendingTranscription>(std::string_view);

std::optional<Transcript> load(const std::filesystem::path &file)
{
    const auto contents = readJsonFileContents(file);
    if (!contents)
        return std::nullopt;
    try {
        return decode<Transcript>(*contents);
    } catch (const DecodingError &error) {
        static const auto log = log::logger("com.getvesk.transcription", "TranscriptStore");
        log->error("Failed to decode transcript at {}: {}", file.string(), error.what());
        return std::nullopt;
    }
}

} // namespace TranscriptStore
} // namespace vesk
