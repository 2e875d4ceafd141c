#include "Models/BoundedJson.h"

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Models/JsonFields.h"

namespace vesk {
namespace {

/// `levels` arrays or objects, one inside the other, around the number 1.
std::string nested(int levels, bool objects)
{
    std::string text;
    for (int level = 0; level < levels; ++level)
        text += objects ? "{\"a\":" : "[";
    text += "1";
    for (int level = 0; level < levels; ++level)
        text += objects ? "}" : "]";
    return text;
}

TEST(BoundedJson, AcceptsNestingUpToTheLimit)
{
    for (const bool objects : {false, true}) {
        EXPECT_NO_THROW(parseBoundedJson(nested(maxJsonDepth, objects))) << objects;
        EXPECT_NO_THROW(parseBoundedOrderedJson(nested(maxJsonDepth, objects))) << objects;
    }
    EXPECT_EQ(parseBoundedJson(R"({"b":[1,{"c":null}],"a":"x"})"),
              nlohmann::json::parse(R"({"b":[1,{"c":null}],"a":"x"})"));
    EXPECT_EQ(parseBoundedOrderedJson(R"({"b":1,"a":2})").begin().key(), "b");
}

TEST(BoundedJson, RefusesDeeperNestingAndTextThatIsNotJson)
{
    const std::vector<std::string> refused = {
        nested(maxJsonDepth + 1, false),
        nested(maxJsonDepth + 1, true),
        // About a million levels in two megabytes, unclosed: refused before the end is read.
        std::string(1'000'000, '[') + std::string(1'000'000, ']'),
        "{\"params\":" + std::string(2'000'000, '['),
        "",
        "{\"a\":",
        "not json",
    };
    for (const auto &text : refused) {
        EXPECT_THROW(parseBoundedJson(text), DecodingError) << text.substr(0, 40);
        EXPECT_THROW(parseBoundedOrderedJson(text), DecodingError) << text.substr(0, 40);
    }
}

} // namespace
} // namespace vesk
