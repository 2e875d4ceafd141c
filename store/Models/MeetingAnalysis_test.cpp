/*
 * Checks that meeting notes survive a trip through JSON, that absent optional texts stay absent,
 * and that malformed input throws DecodingError.
 */
#include "Models/MeetingAnalysis.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Models/JsonFields.h"

namespace vesk {

TEST(MeetingAnalysis, ReadsWithoutTypeAndTitle)
{
    const auto analysis = R"({"summary":"s","topics":[],"action_items":[]})"_json.get<MeetingAnalysis>();
    EXPECT_EQ(analysis.type, std::nullopt);
    EXPECT_EQ(analysis.title, std::nullopt);
    EXPECT_TRUE(analysis.topics.empty());
    EXPECT_TRUE(analysis.actionItems.empty());

    const nlohmann::json written = analysis;
    EXPECT_FALSE(written.contains("type"));
    EXPECT_FALSE(written.contains("title"));
    // Empty lists must still be written as [], because reading requires both keys.
    EXPECT_EQ(written["topics"], nlohmann::json::array());
    EXPECT_EQ(written["action_items"], nlohmann::json::array());
    EXPECT_EQ(written.get<MeetingAnalysis>().summary, "s");
}

TEST(MeetingAnalysis, RoundTripsEveryField)
{
    // The initializer follows the field order: type, title, summary, topics, actionItems.
    const MeetingAnalysis analysis{"standup", "Daily", "All fine", {{"Release", "Ships Friday"}}, {"Tag it", "Tell QA"}};
    const auto back = nlohmann::json(analysis).get<MeetingAnalysis>();
    EXPECT_EQ(back.type, "standup");
    EXPECT_EQ(back.title, "Daily");
    // ASSERT ends the test on a wrong size, before topics[0] could be out of range.
    ASSERT_EQ(back.topics.size(), 1u);
    EXPECT_EQ(back.topics[0].description, "Ships Friday");
    EXPECT_EQ(back.actionItems, analysis.actionItems);
}

TEST(MeetingAnalysis, RefusesMissingOrMisnamedKeys)
{
    // Each text breaks one rule: a camelCase key, a topic without a description, no summary, an
    // object for topics, a number among the action items. All of them parse as JSON, so the throw
    // comes from the conversion.
    for (const char *text : {R"({"summary":"s","topics":[],"actionItems":[]})",
                             R"({"summary":"s","topics":[{"title":"t"}],"action_items":[]})",
                             R"({"topics":[],"action_items":[]})",
                             R"({"summary":"s","topics":{},"action_items":[]})",
                             R"({"summary":"s","topics":[],"action_items":[1]})"})
        EXPECT_THROW(nlohmann::json::parse(text).get<MeetingAnalysis>(), DecodingError) << text;
}

} // namespace vesk
