#include "Models/BoundedJson.h"

#include <nlohmann/json.hpp>

#include "Models/JsonFields.h"

namespace vesk {
namespace {

template<typename Json>
Json parseBounded(std::string_view text)
{
    // The callback sees the nesting level an array or object starts at (0 for the top level)
    // before anything of it is built; throwing there stops the parse.
    const auto limitDepth = [](int depth, nlohmann::json::parse_event_t event, Json &) {
        if ((event == nlohmann::json::parse_event_t::object_start ||
             event == nlohmann::json::parse_event_t::array_start) &&
            depth >= maxJsonDepth)
            throw DecodingError("the data nests deeper than " + std::to_string(maxJsonDepth) + " levels");
        return true;
    };
    try {
        return Json::parse(text, limitDepth);
    } catch (const nlohmann::json::parse_error &error) {
        // The library's text quotes what it read last, which may be anything the peer sent:
        // only the place is told.
        throw DecodingError("the data is not valid JSON at byte " + std::to_string(error.byte));
    } catch (const nlohmann::json::exception &) {
        throw DecodingError("the data is not valid JSON");
    }
}

} // namespace

nlohmann::json parseBoundedJson(std::string_view text)
{
    return parseBounded<nlohmann::json>(text);
}

nlohmann::ordered_json parseBoundedOrderedJson(std::string_view text)
{
    return parseBounded<nlohmann::ordered_json>(text);
}

} // namespace vesk
