#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "Models/JsonFields.h"
#include "Transcription/CloudResults.h"
#include "Transcription/CloudTranscriber.h"
#include "Transcription/JobStatusAnswer.h"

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

/// A job status answer as it is read from its file.
JobStatusAnswer readAnswer(const std::string &text)
{
    const std::unique_ptr<std::FILE, int (*)(std::FILE *)> file(std::tmpfile(), &std::fclose);
    std::fwrite(text.data(), 1, text.size(), file.get());
    std::rewind(file.get());
    return JobStatusAnswer::read(file.get());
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
    // The status answer, read as it streams, judges the result alike.
    const JobStatusAnswer streamed = readAnswer(json{{"status", "done"}, {"result", document}}.dump());
    EXPECT_TRUE(streamed.hasResult);
    EXPECT_EQ(streamed.result.has_value(), GetParam().decodes);
    EXPECT_EQ(streamed.resultFailure.has_value(), !GetParam().decodes);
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

// The streamed reading keeps what the model reads and passes over the rest (the per-word lists
// above all): the segments are those of the whole document.
TEST(JobStatusAnswerTest, GivesTheSegmentsOfTheWholeDocument)
{
    json result = validResult();
    const json words = json::array({{{"word", "hello"}, {"start", 0.1}, {"end", 0.5}, {"confidence", 0.9}}});
    json second = result["results"]["channels"][0];
    second["alternatives"][0]["paragraphs"]["paragraphs"][0]["sentences"][0]["text"] = "Second channel.";
    second["alternatives"][0]["paragraphs"]["paragraphs"][0]["start"] = 0.05;
    second["alternatives"][0]["words"] = words;
    second["alternatives"].push_back(json{{"transcript", "Other hypothesis."}});
    result["results"]["channels"].push_back(second);
    result["results"]["channels"][0]["alternatives"][0]["words"] = words;
    result["results"]["utterances"][0]["words"] = words;
    result["results"]["summary"] = {{"paragraphs", {{"paragraphs", json::array({1, 2})}}}};
    const JobStatusAnswer streamed =
        readAnswer(json{{"error", nullptr}, {"result", result}, {"status", "done"}, {"request", {{"id", 7}}}}.dump());
    EXPECT_EQ(streamed.status, "done");
    EXPECT_EQ(streamed.error, std::nullopt);
    ASSERT_TRUE(streamed.result) << streamed.resultFailure.value_or("");
    const auto segments = [](const std::vector<TranscriptSegment> &list) {
        std::vector<std::string> texts;
        for (const TranscriptSegment &segment : list)
            texts.push_back(std::to_string(segment.startMs) + "-" + std::to_string(segment.endMs) + " "
                            + std::to_string(segment.channel.value_or(-1)) + " " + segment.text);
        return texts;
    };
    EXPECT_EQ(segments(CloudTranscriber::parseSegments(*streamed.result)),
              segments(CloudTranscriber::parseSegments(DeepgramResponse::decode(result))));
    ASSERT_TRUE(streamed.result->results.utterances);
    EXPECT_EQ(streamed.result->results.utterances->size(), 1u);
    EXPECT_EQ(streamed.result->results.channels.at(1).alternatives.at(1).transcript, "Other hypothesis.");
}

// A member named twice counts as its last occurrence, as in a parsed document; the status and
// the reason are read whatever their order.
TEST(JobStatusAnswerTest, ReadsAsAParsedDocument)
{
    json result = validResult();
    const std::string text = json{{"status", "done"}, {"result", result}}.dump();
    const std::string twice = text.substr(0, text.size() - 1)
        + R"(,"result":{"metadata":{"duration":1},"results":{"channels":[],"utterances":[]}}})";
    const JobStatusAnswer streamed = readAnswer(twice);
    ASSERT_TRUE(streamed.result);
    EXPECT_TRUE(streamed.result->results.channels.empty());
    EXPECT_TRUE(streamed.result->results.utterances->empty());

    const JobStatusAnswer failed = readAnswer(R"({"error":"bad audio","status":"failed","result":"none"})");
    EXPECT_EQ(failed.status, "failed");
    EXPECT_EQ(failed.error, "bad audio");
    EXPECT_FALSE(failed.hasResult);
    EXPECT_EQ(readAnswer(R"({"status":["pending"]})").status, std::nullopt);
}

// What does not parse names the place where it stopped, never the bytes it read.
TEST(JobStatusAnswerTest, ParseErrorsNameThePlaceNotTheBytes)
{
    EXPECT_THROW(readAnswer("[1]"), DecodingError);
    EXPECT_THROW(readAnswer("\"pending\""), DecodingError);
    const std::string hostile = "{\"status\":\"\x1b[2J" + std::string(100'000, 'x');
    try {
        readAnswer(hostile);
        FAIL() << "an unterminated answer was read";
    } catch (const DecodingError &error) {
        const std::string message = error.what();
        EXPECT_TRUE(message.starts_with("the data is not valid JSON at byte ")) << message;
        EXPECT_LT(message.size(), 50u) << message;
    }
}

// One text of most of the answer's size would cost the parser several times that size while it
// reads it: a text beyond the bound ends the reading, wherever it stands; a long one within it,
// escapes and all, is read whole.
TEST(JobStatusAnswerTest, RefusesATextBeyondItsBound)
{
    const std::string longText(JobStatusAnswer::maximumTextBytes, 'x');
    try {
        readAnswer(R"({"status":"done","words":[")" + longText + R"("]})");
        FAIL() << "a text beyond the bound was read";
    } catch (const DecodingError &error) {
        EXPECT_EQ(std::string(error.what()),
                  "a text of the data is longer than " + std::to_string(JobStatusAnswer::maximumTextBytes) + " bytes");
    }
    const std::string withinBound = std::string(1024 * 1024, 'y') + "\\\"quoted\\\"";
    EXPECT_EQ(readAnswer(R"({"error":")" + withinBound + R"(","status":"failed"})").error,
              std::string(1024 * 1024, 'y') + "\"quoted\"");
}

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
