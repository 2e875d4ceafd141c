#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "Models/Timestamp.h"

namespace vesk {

/// One stretch of recognised speech; times in milliseconds from the start of the audio.
struct TranscriptSegment {
    std::int64_t startMs = 0;
    std::int64_t endMs = 0;
    std::string text;
    std::optional<std::int64_t> speaker;   ///< zero-based speaker number
    std::optional<std::string> sentiment;  ///< as the cloud service labels it
    std::optional<std::int64_t> channel;

    double startSeconds() const { return double(startMs) / 1000.0; }
    double endSeconds() const { return double(endMs) / 1000.0; }
    /// Its identity in lists.
    std::int64_t id() const { return startMs; }
    /// "Speaker N" with N = speaker + 1; nothing without a speaker.
    std::optional<std::string> speakerLabel() const;

    friend bool operator==(const TranscriptSegment &, const TranscriptSegment &) = default;
};

/// The transcript of one library item, segments in reading order.
struct Transcript {
    std::string model;
    std::string language;
    std::int64_t durationMs = 0;
    Timestamp createdAt;
    std::vector<TranscriptSegment> segments;

    /// The segment texts joined by single spaces.
    std::string plainText() const;
    /// One line per segment: "[m:ss]" (or "[h:mm:ss]"), a tab, the speaker and sentiment
    /// label followed by two spaces when there is one, then the text.
    std::string timestampedText() const;

    friend bool operator==(const Transcript &, const Transcript &) = default;
};

/// "m:ss" below one hour, "h:mm:ss" from one hour on, the fraction of a second cut off; a
/// negative time reads 0:00.
std::string clockTime(std::int64_t milliseconds);
/// The clock time in brackets: "[m:ss]" or "[h:mm:ss]".
std::string timeStamp(std::int64_t milliseconds);

/// JSON with the field names as keys ("startMs", "durationMs", …) and "createdAt" as ISO 8601
/// text; optional fields are written only when present and read as absent when missing or null.
/// Reading throws DecodingError (Models/JsonFields.h) for a missing key or a value of the wrong type.
void to_json(nlohmann::json &json, const TranscriptSegment &segment);
void from_json(const nlohmann::json &json, TranscriptSegment &segment);
void to_json(nlohmann::json &json, const Transcript &transcript);
void from_json(const nlohmann::json &json, Transcript &transcript);

} // namespace vesk
