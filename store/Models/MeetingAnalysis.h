#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace vesk {

struct MeetingAnalysisTopic {
    std::string title;
    std::string description;
};

/// The meeting notes of one library item as structured data. Its Markdown is kept beside it,
/// not made from it.
struct MeetingAnalysis {
    std::optional<std::string> type;
    std::optional<std::string> title;
    std::string summary;
    std::vector<MeetingAnalysisTopic> topics;
    std::vector<std::string> actionItems;
};

/// Keys "title" and "description". Reading throws DecodingError (Models/JsonFields.h).
void to_json(nlohmann::json &json, const MeetingAnalysisTopic &topic);
void from_json(const nlohmann::json &json, MeetingAnalysisTopic &topic);
/// Keys "type" and "title" (written only when present), "summary", "topics" and
/// "action_items". Reading throws DecodingError; one bad topic fails the whole analysis.
void to_json(nlohmann::json &json, const MeetingAnalysis &analysis);
void from_json(const nlohmann::json &json, MeetingAnalysis &analysis);

} // namespace vesk
