/*
 * Turns parsed JSON of the transcription service into plain structs, or throws DecodingError.
 * Decoding runs from the top down: a decoder reads the keys of its own object through the
 * json_fields helpers and hands nested lists to requiredArray, which calls the decoder of one
 * element. The structs are filled as locals and returned only once complete, so a throw at any
 * depth leaves the caller no partial result.
 */
#include "Transcription/CloudResults.h"

#include "LegacyLibrary/SnakeCaseKeys.h"
#include "Models/JsonFields.h"

namespace vesk {
namespace {

using namespace json_fields;

template <typename T, typename Decode>
std::vector<T> requiredArray(const nlohmann::json &json, std::string_view key, Decode decode)
{
    const nlohmann::json &array = required(json, key);
    // Iterating a JSON object visits its values, so without this check "channels": {} would pass
    // as an empty list.
    if (!array.is_array())
        throw DecodingError("\"" + std::string(key) + "\" is not an array");
    std::vector<T> values;
    values.reserve(array.size());
    for (const nlohmann::json &element : array)
        values.push_back(decode(element));
    return values;
}

} // namespace

DeepgramResponse::Results::Sentence DeepgramResponse::decodeSentence(const nlohmann::json &json)
{
    // Filled by position: start and end are both double, so swapping them would still compile.
    return {requiredString(json, "text"), requiredNumber(json, "start"), requiredNumber(json, "end")};
}

DeepgramResponse::Results::Paragraph DeepgramResponse::decodeParagraph(const nlohmann::json &json)
{
    DeepgramResponse::Results::Paragraph paragraph;
    paragraph.sentences = requiredArray<DeepgramResponse::Results::Sentence>(json, "sentences", DeepgramResponse::decodeSentence);
    paragraph.speaker = optionalInt64(json, "speaker");
    paragraph.start = requiredNumber(json, "start");
    paragraph.end = requiredNumber(json, "end");
    paragraph.sentiment = optionalString(json, "sentiment");
    return paragraph;
}

namespace {

DeepgramResponse::Results::Alternative decodeAlternative(const nlohmann::json &json)
{
    DeepgramResponse::Results::Alternative alternative;
    alternative.transcript = requiredString(json, "transcript");
    // A null pointer stands for an absent or null wrapper and leaves the field empty; a wrapper
    // that is there must hold its list.
    if (const nlohmann::json *wrapper = optional(json, "paragraphs"))
        alternative.paragraphs = DeepgramResponse::Results::ParagraphsWrapper{
            requiredArray<DeepgramResponse::Results::Paragraph>(*wrapper, "paragraphs",
                                                                DeepgramResponse::decodeParagraph)};
    return alternative;
}

DeepgramResponse::Results::Channel decodeChannel(const nlohmann::json &json)
{
    return {requiredArray<DeepgramResponse::Results::Alternative>(json, "alternatives", decodeAlternative)};
}

} // namespace

DeepgramResponse::Utterance DeepgramResponse::decodeUtterance(const nlohmann::json &json)
{
    return {requiredInt64(json, "speaker"), requiredNumber(json, "start"), requiredNumber(json, "end"),
            requiredString(json, "transcript"), optionalInt64(json, "channel")};
}

DeepgramResponse DeepgramResponse::decode(const nlohmann::json &json)
{
    DeepgramResponse response;
    response.metadata.duration = requiredNumber(required(json, "metadata"), "duration");
    const nlohmann::json &results = required(json, "results");
    response.results.channels = requiredArray<Results::Channel>(results, "channels", decodeChannel);
    // Only presence is asked here; requiredArray looks the key up again. Absent or null stays
    // nullopt, while [] gives an engaged, empty list.
    if (optional(results, "utterances"))
        response.results.utterances = requiredArray<Utterance>(results, "utterances", decodeUtterance);
    return response;
}

DeepgramStreamMessage DeepgramStreamMessage::decode(const nlohmann::json &json)
{
    DeepgramStreamMessage message;
    message.isFinal = requiredBool(json, "is_final");
    if (const nlohmann::json *channel = optional(json, "channel"))
        message.channel = Channel{requiredArray<Alternative>(*channel, "alternatives", [](const nlohmann::json &element) {
            return Alternative{requiredString(element, "transcript")};
        })};
    return message;
}

JobResponse JobResponse::decode(const nlohmann::json &json)
{
    // The first match decides. nlohmann::json sorts keys by byte, so "jobId" comes before "job_id"
    // when an answer has both, and a matching key whose value is no string throws.
    for (const auto &[key, value] : object(json).items()) {
        if (convertFromSnakeCase(key) == "jobId")
            return {string(value, "jobId")};
    }
    throw DecodingError("missing key \"jobId\"");
}

} // namespace vesk
