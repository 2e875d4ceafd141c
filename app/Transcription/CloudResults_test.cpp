#include <gtest/gtest.h>

#include "Models/JsonFields.h"
#include "Transcription/CloudResults.h"

using namespace vesk;
using nlohmann::json;

namespace {

json validResult()
{
    return json::parse(R"({
      "metadata": {"duration": 12.5, "request_id": "ignored"},
      "results": {
        "channels": [{"alternatives": [{
          "transcript": "Hello there.",
          "paragraphs": {"paragraphs": [{
            "sentences": [{"text": "Hello there.", "start": 0.1, "end": 1.2}],
            "speaker": 1, "start": 0.1, "end": 1.2, "sentiment": "positive"
          }]}
        }]}],
        "utterances": [{"speaker": 0, "start": 0.1, "end": 1.2, "transcript": "Hello there.", "channel": 0}]
      }
    })");
}

TEST(DeepgramResponseTest, DecodesEveryField)
{
    const DeepgramResponse response = DeepgramResponse::decode(validResult());
    EXPECT_DOUBLE_EQ(response.metadata.duration, 12.5);
    ASSERT_EQ(response.results.channels.size(), 1u);
    const auto &alternative = response.results.channels[0].alternatives.at(0);
    EXPECT_EQ(alternative.transcript, "Hello there.");
    ASSERT_TRUE(alternative.paragraphs);
    const auto &paragraph = alternative.paragraphs->paragraphs.at(0);
    EXPECT_EQ(paragraph.sentences.at(0).text, "Hello there.");
    EXPECT_EQ(paragraph.speaker, 1);
    EXPECT_EQ(paragraph.sentiment, "positive");
    ASSERT_TRUE(response.results.utterances);
    EXPECT_EQ(response.results.utterances->at(0).channel, 0);
}

// Each row changes one value of a valid result (by JSON pointer) or removes it; a required key
// missing, null or of another type, or an integer that is not whole, fails the whole decode.
struct StrictCase {
    const char *name;
    const char *pointer;
    json value;   // null with `remove` false sets null
    bool remove;
    bool decodes;
};

void PrintTo(const StrictCase &strictCase, std::ostream *out)
{
    *out << strictCase.name;
}

class DeepgramResponseStrictness : public testing::TestWithParam<StrictCase> {};

TEST_P(DeepgramResponseStrictness, FailsOnlyOnUnusableValues)
{
    json document = validResult();
    const json::json_pointer pointer(GetParam().pointer);
    if (GetParam().remove)
        document[pointer.parent_pointer()].erase(pointer.back());
    else
        document[pointer] = GetParam().value;
    if (GetParam().decodes)
        EXPECT_NO_THROW(DeepgramResponse::decode(document));
    else
        EXPECT_THROW(DeepgramResponse::decode(document), DecodingError);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeepgramResponseStrictness,
    testing::Values(
        StrictCase{"noMetadata", "/metadata", nullptr, true, false},
        StrictCase{"durationAsText", "/metadata/duration", "12.5", false, false},
        StrictCase{"durationNull", "/metadata/duration", nullptr, false, false},
        StrictCase{"channelsNotArray", "/results/channels", json::object(), false, false},
        StrictCase{"noTranscript", "/results/channels/0/alternatives/0/transcript", nullptr, true, false},
        StrictCase{"paragraphsNull", "/results/channels/0/alternatives/0/paragraphs", nullptr, false, true},
        StrictCase{"paragraphsWithoutList", "/results/channels/0/alternatives/0/paragraphs/paragraphs", nullptr,
                   true, false},
        StrictCase{"speakerFraction", "/results/channels/0/alternatives/0/paragraphs/paragraphs/0/speaker", 1.5,
                   false, false},
        StrictCase{"speakerWholeDouble", "/results/channels/0/alternatives/0/paragraphs/paragraphs/0/speaker", 2.0,
                   false, true},
        StrictCase{"speakerAbsent", "/results/channels/0/alternatives/0/paragraphs/paragraphs/0/speaker", nullptr,
                   true, true},
        StrictCase{"speakerHuge", "/results/channels/0/alternatives/0/paragraphs/paragraphs/0/speaker", 1e30, false,
                   false},
        StrictCase{"sentimentNumber", "/results/channels/0/alternatives/0/paragraphs/paragraphs/0/sentiment", 3,
                   false, false},
        StrictCase{"sentenceEndMissing",
                   "/results/channels/0/alternatives/0/paragraphs/paragraphs/0/sentences/0/end", nullptr, true, false},
        StrictCase{"utterancesNull", "/results/utterances", nullptr, false, true},
        StrictCase{"utteranceSpeakerMissing", "/results/utterances/0/speaker", nullptr, true, false},
        StrictCase{"utteranceChannelFraction", "/results/utterances/0/channel", 0.5, false, false},
        StrictCase{"utteranceChannelAbsent", "/results/utterances/0/channel", nullptr, true, true}),
    [](const testing::TestParamInfo<StrictCase> &info) { return std::string(info.param.name); });

TEST(DeepgramResponseTest, RequiresAnObject)
{
    EXPECT_THROW(DeepgramResponse::decode(json::array()), DecodingError);
    EXPECT_THROW(DeepgramResponse::decode(json("text")), DecodingError);
}

TEST(DeepgramStreamMessageTest, DecodesFramesStrictly)
{
    const auto message = DeepgramStreamMessage::decode(
        json::parse(R"({"is_final": true, "channel": {"alternatives": [{"transcript": "Hi."}]}, "extra": 1})"));
    EXPECT_TRUE(message.isFinal);
    ASSERT_TRUE(message.channel);
    EXPECT_EQ(message.channel->alternatives.at(0).transcript, "Hi.");

    EXPECT_FALSE(DeepgramStreamMessage::decode(json::parse(R"({"is_final": false})")).channel);
    for (const char *frame : {R"({"channel": {"alternatives": []}})", R"({"is_final": "true"})",
                              R"({"is_final": true, "channel": {}})",
                              R"({"is_final": true, "channel": {"alternatives": [{}]}})"})
        EXPECT_THROW(DeepgramStreamMessage::decode(json::parse(frame)), DecodingError) << frame;
}

TEST(JobResponseTest, MatchesSnakeAndCamelCaseKeys)
{
    EXPECT_EQ(JobResponse::decode(json::parse(R"({"job_id": "a1"})")).jobId, "a1");
    EXPECT_EQ(JobResponse::decode(json::parse(R"({"jobId": "b2", "status": "queued"})")).jobId, "b2");
    EXPECT_THROW(JobResponse::decode(json::parse(R"({"id": "c3"})")), DecodingError);
    EXPECT_THROW(JobResponse::decode(json::parse(R"({"job_id": 7})")), DecodingError);
    EXPECT_THROW(JobResponse::decode(json::parse(R"({"job_id": null})")), DecodingError);
}

} // namespace
