/*
 * Converts meeting notes to and from JSON. Optional texts are left out when absent, while the
 * summary and both lists are always written and are required on reading. Each list is checked to
 * be an array before its elements are read, and a topic is converted by its own pair of functions.
 */
#include "Models/MeetingAnalysis.h"

#include "Models/JsonFields.h"

namespace vesk {

void to_json(nlohmann::json &json, const MeetingAnalysisTopic &topic)
{
    json = {{"title", topic.title}, {"description", topic.description}};
}

void from_json(const nlohmann::json &json, MeetingAnalysisTopic &topic)
{
    using namespace json_fields;
    topic.title = requiredString(json, "title");
    topic.description = requiredString(json, "description");
}

void to_json(nlohmann::json &json, const MeetingAnalysis &analysis)
{
    // Starting from an empty object drops whatever json held before.
    json = nlohmann::json::object();
    if (analysis.type)
        json["type"] = *analysis.type;
    if (analysis.title)
        json["title"] = *analysis.title;
    json["summary"] = analysis.summary;
    json["topics"] = analysis.topics;
    json["action_items"] = analysis.actionItems;
}

void from_json(const nlohmann::json &json, MeetingAnalysis &analysis)
{
    using namespace json_fields;
    analysis.type = optionalString(json, "type");
    analysis.title = optionalString(json, "title");
    analysis.summary = requiredString(json, "summary");
    const auto &topics = required(json, "topics");
    // Iterating an object visits its member values, so {} would pass as an empty list without this
    // check.
    if (!topics.is_array())
        throw DecodingError("\"topics\" is not an array");
    // The target may already hold topics, and the loop only appends.
    analysis.topics.clear();
    for (const auto &topic : topics)
        analysis.topics.push_back(topic.get<MeetingAnalysisTopic>());
    const auto &actionItems = required(json, "action_items");
    if (!actionItems.is_array())
        throw DecodingError("\"action_items\" is not an array");
    analysis.actionItems.clear();
    for (const auto &item : actionItems)
        analysis.actionItems.push_back(string(item, "action_items"));
}

} // namespace vesk
