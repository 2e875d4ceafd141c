#include "Models/BoundedJson.h"

#include <ctime>
#include <string>
#include <vector>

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

/// About `bytes` of a container holding many small values, the shapes whose every end a
/// reader could answer by scanning what it holds so far.
std::string manySmallValues(std::size_t bytes, const std::string &shape)
{
    std::string text = shape == "members" ? "{" : "[";
    for (std::size_t index = 0; text.size() < bytes; ++index) {
        if (index > 0)
            text += ',';
        if (shape == "members")
            text += "\"" + std::to_string(index) + "\":{}";
        else
            text += shape;
    }
    return text + (shape == "members" ? "}" : "]");
}

// Eight megabytes of the shapes that are slowest to read take about a second at most (a reader
// that scans its containers again would take hours); bench/JsonBench.cpp measures the growth.
// The bound is on processor time, generous enough for a sanitized build on a busy machine: it
// tells a linear reading from one that rescans, not a fast machine from a slow one.
TEST(BoundedJson, ReadsEightMegabytesOfSmallValues)
{
    for (const std::string shape : {"{}", "[]", "0", "members"}) {
        const std::string text = manySmallValues(8 * 1024 * 1024, shape);
        const std::clock_t start = std::clock();
        const nlohmann::json value = parseBoundedJson(text);
        EXPECT_GT(value.size(), 500'000u) << shape;
        EXPECT_EQ(parseBoundedOrderedJson(text).size(), value.size()) << shape;
        EXPECT_LT(double(std::clock() - start) / CLOCKS_PER_SEC, 120.0) << shape;
    }
}

// A member named twice holds its last value, in the place of its first occurrence when the
// order is kept, as nlohmann::json's own parser has it.
TEST(BoundedJson, ReadsAsTheLibrarysParser)
{
    const std::vector<std::string> texts = {
        R"({"a":1,"b":{"c":[1,2,{"d":null}]},"a":{"x":true},"e":-1.5e3,"f":18446744073709551615,"g":"\u00e9"})",
        R"([{"k":1,"k":2,"k":{"k":[]}},[],{},"",0,-0,false])",
        R"("text")",
        "3",
    };
    for (const auto &text : texts) {
        EXPECT_EQ(parseBoundedJson(text), nlohmann::json::parse(text)) << text;
        EXPECT_EQ(parseBoundedOrderedJson(text), nlohmann::ordered_json::parse(text)) << text;
        EXPECT_EQ(parseBoundedOrderedJson(text).dump(), nlohmann::ordered_json::parse(text).dump()) << text;
    }
}

TEST(BoundedJson, RefusesTextBeyondItsSize)
{
    const std::string longest = "\"" + std::string(maxJsonBytes - 2, 'x') + "\"";
    EXPECT_EQ(parseBoundedJson(longest).get_ref<const std::string &>().size(), maxJsonBytes - 2);
    EXPECT_THROW(parseBoundedJson(longest + " "), JsonTooLarge);
    EXPECT_THROW(parseBoundedOrderedJson(longest + " "), JsonTooLarge);
}

} // namespace
} // namespace vesk
