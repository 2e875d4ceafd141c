#include "Cloud/CloudJson.h"

#include "Models/JsonFields.h"

namespace vesk::cloud {
namespace {

// The deepest answer (a job result) nests seven levels; the parser recurses per level.
constexpr int maximumDepth = 64;

} // namespace

nlohmann::json parseAnswer(const QByteArray &body)
{
    const auto limitDepth = [](int depth, nlohmann::json::parse_event_t, nlohmann::json &) {
        if (depth > maximumDepth)
            throw DecodingError("the answer nests too deeply");
        return true;
    };
    try {
        return nlohmann::json::parse(body.begin(), body.end(), limitDepth);
    } catch (const nlohmann::json::exception &error) {
        throw DecodingError(std::string("the answer is not valid JSON: ") + error.what());
    }
}

} // namespace vesk::cloud
