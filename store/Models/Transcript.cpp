/*
 * Turns transcripts into readable text and into JSON and back. The text side builds each line from
 * clockTime, by way of timeStamp, and from speakerLabel. On the JSON side the conversion of a
 * Transcript runs the segment conversion for each element, and field checks are left to the
 * json_fields helpers, whose exceptions pass through to the caller.
 */
#include "Models/Transcript.h"

#include <cstdio>

#include "Models/JsonFields.h"

namespace vesk {

std::optional<std::string> TranscriptSegment::speakerLabel() const
{
    if (!speaker)
        return std::nullopt;
    // Computed in unsigned arithmetic: the largest speaker number still gets a label.
    return "Speaker " + std::to_string(std::uint64_t(*speaker) + 1);
}

std::string Transcript::plainText() const
{
    std::string text;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        // The space depends on position, not content, so an empty segment still leaves its
        // separator: "a", "", "b" gives two spaces between a and b.
        if (i > 0)
            text += ' ';
        text += segments[i].text;
    }
    return text;
}

std::string clockTime(std::int64_t milliseconds)
{
    if (milliseconds < 0)
        milliseconds = 0; // a negative time reads as the start of the audio
    // 37'230'500 ms is 37230 s: the seconds are 30, the remainder 1230 s within the hour gives 20
    // minutes, and the hours are 10, so the text is 10:20:30.
    const std::int64_t totalSeconds = milliseconds / 1000;
    const std::int64_t seconds = totalSeconds % 60;
    const std::int64_t minutes = (totalSeconds % 3600) / 60;
    // The largest input has 2562047788015 hours, 13 digits, which fits with plenty of room.
    char text[64];
    if (milliseconds < 3'600'000) {
        std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(minutes),
                      static_cast<long long>(seconds));
    } else {
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(milliseconds / 3'600'000),
                      static_cast<long long>(minutes), static_cast<long long>(seconds));
    }
    return text;
}

std::string timeStamp(std::int64_t milliseconds)
{
    return "[" + clockTime(milliseconds) + "]";
}

std::string Transcript::timestampedText() const
{
    std::string text;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const auto &segment = segments[i];
        std::string label = segment.speakerLabel().value_or("");
        // A sentiment that is present but empty still adds its two spaces after a speaker; without
        // a speaker the label stays empty and gets no padding below.
        if (segment.sentiment)
            label = label.empty() ? *segment.sentiment : label + "  " + *segment.sentiment;
        if (i > 0)
            text += '\n';
        text += timeStamp(segment.startMs);
        text += '\t';
        if (!label.empty())
            text += label + "  ";
        text += segment.text;
    }
    return text;
}

void to_json(nlohmann::json &json, const TranscriptSegment &segment)
{
    // Every entry is a pair that starts with a string, so the library builds an object, not an
    // array.
    json = {{"startMs", segment.startMs}, {"endMs", segment.endMs}, {"text", segment.text}};
    if (segment.speaker)
        json["speaker"] = *segment.speaker;
    if (segment.sentiment)
        json["sentiment"] = *segment.sentiment;
    if (segment.channel)
        json["channel"] = *segment.channel;
}

void from_json(const nlohmann::json &json, TranscriptSegment &segment)
{
    using namespace json_fields;
    // Fields are filled one by one, so an exception leaves the earlier ones already replaced.
    segment.startMs = requiredInt64(json, "startMs");
    segment.endMs = requiredInt64(json, "endMs");
    segment.text = requiredString(json, "text");
    segment.speaker = optionalInt64(json, "speaker");
    segment.sentiment = optionalString(json, "sentiment");
    segment.channel = optionalInt64(json, "channel");
}

void to_json(nlohmann::json &json, const Transcript &transcript)
{
    // iso8601 drops fractions of a second, so a createdAt with a fraction compares unequal after
    // reading back.
    json = {{"model", transcript.model},
            {"language", transcript.language},
            {"durationMs", transcript.durationMs},
            {"createdAt", iso8601(transcript.createdAt)},
            {"segments", transcript.segments}};
}

void from_json(const nlohmann::json &json, Transcript &transcript)
{
    using namespace json_fields;
    transcript.model = requiredString(json, "model");
    transcript.language = requiredString(json, "language");
    transcript.durationMs = requiredInt64(json, "durationMs");
    transcript.createdAt = requiredDate(json, "createdAt");
    const auto &segments = required(json, "segments");
    if (!segments.is_array())
        throw DecodingError("\"segments\" is not an array");
    // The target may already hold segments; without this the new ones would be appended to them.
    transcript.segments.clear();
    for (const auto &segment : segments)
        transcript.segments.push_back(segment.get<TranscriptSegment>());
}

} // namespace vesk
