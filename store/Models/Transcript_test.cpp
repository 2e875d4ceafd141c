/*
 * Pins the exact text and JSON that transcripts produce, down to the spaces. Two helpers build
 * segments and transcripts with fixed values, so each case states only what it is about. The JSON
 * tests go through the nlohmann conversions in both directions, then break one valid document in
 * several ways.
 */
#include "Models/Transcript.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Models/JsonFields.h"

namespace vesk {
namespace {

// Ends every segment 500 ms after its start and leaves the channel absent; a test that needs one
// sets it afterwards.
TranscriptSegment segment(std::int64_t start, std::string text, std::optional<std::int64_t> speaker = std::nullopt,
                          std::optional<std::string> sentiment = std::nullopt)
{
    return {start, start + 500, std::move(text), speaker, std::move(sentiment), std::nullopt};
}

// The creation time is a whole second because the JSON text keeps no fractions; otherwise the
// round trip could not compare equal.
Transcript transcriptOf(std::vector<TranscriptSegment> segments)
{
    return {"base", "en", 1000, fromSecondsSince1970(1738332309), std::move(segments)};
}

} // namespace

TEST(Transcript, TimeStamps)
{
    // 3'599'999 is the last millisecond written without hours and 3'600'000 the first with them,
    // which pins the switch on both sides.
    const std::vector<std::pair<std::int64_t, const char *>> cases = {
        {0, "[0:00]"},          {65'432, "[1:05]"},       {3'599'999, "[59:59]"},
        {3'600'000, "[1:00:00]"}, {37'230'500, "[10:20:30]"}, {-1500, "[0:00]"},
    };
    for (const auto &[milliseconds, stamp] : cases)
        EXPECT_EQ(timeStamp(milliseconds), stamp) << milliseconds;
}

TEST(Transcript, PlainTextJoinsEverySegmentWithOneSpace)
{
    EXPECT_EQ(transcriptOf({}).plainText(), "");
    EXPECT_EQ(transcriptOf({segment(0, "a"), segment(1, ""), segment(2, "b")}).plainText(), "a  b");
}

TEST(Transcript, TimestampedLinesCarrySpeakerAndSentiment)
{
    struct Case {
        TranscriptSegment segment;
        const char *line;
    };
    // The two rows with an empty sentiment differ on purpose: after a speaker it leaves four
    // spaces before the text, and alone it leaves none.
    const std::vector<Case> cases = {
        {segment(3'723'000, "Hello", 0, "positive"), "[1:02:03]\tSpeaker 1  positive  Hello"},
        {segment(3'723'000, "Hello"), "[1:02:03]\tHello"},
        {segment(5'000, "Hi", std::nullopt, "neutral"), "[0:05]\tneutral  Hi"},
        {segment(5'000, "Hi", 2), "[0:05]\tSpeaker 3  Hi"},
        {segment(5'000, "Hi", 0, ""), "[0:05]\tSpeaker 1    Hi"},
        {segment(5'000, "Hi", std::nullopt, ""), "[0:05]\tHi"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(transcriptOf({c.segment}).timestampedText(), c.line);

    EXPECT_EQ(transcriptOf({}).timestampedText(), "");
    // Lines follow the stored order of the segments; nothing sorts them by start time.
    EXPECT_EQ(transcriptOf({segment(9'000, "later"), segment(1'000, "earlier")}).timestampedText(),
              "[0:09]\tlater\n[0:01]\tearlier");
}

TEST(Transcript, SpeakerLabels)
{
    EXPECT_EQ(segment(0, "x").speakerLabel(), std::nullopt);
    EXPECT_EQ(segment(0, "x", 0).speakerLabel(), "Speaker 1");
    // The label is 2^63, one more than a signed 64-bit number can hold.
    EXPECT_EQ(segment(0, "x", INT64_MAX).speakerLabel(), "Speaker 9223372036854775808");
}

TEST(Transcript, JsonRoundTripWritesOnlyPresentOptionals)
{
    // Between them the two segments show speaker, sentiment and, with the next line, channel both
    // present and absent.
    auto original = transcriptOf({segment(0, "one", 1, "calm"), segment(500, "two")});
    original.segments[1].channel = 1;
    const nlohmann::json json = original;
    // The document is const, and operator[] on a const object needs an existing key, so absence is
    // asked with contains.
    EXPECT_FALSE(json["segments"][0].contains("channel"));
    EXPECT_FALSE(json["segments"][1].contains("speaker"));
    EXPECT_EQ(json["createdAt"], "2025-01-31T14:05:09Z");
    EXPECT_EQ(json.get<Transcript>(), original);
}

TEST(Transcript, ReadingNeedsEveryRequiredKey)
{
    // The null speaker is deliberate: it must read as absent and not as a wrong type.
    const auto valid = R"({"model":"m","language":"en","durationMs":5,"createdAt":"2025-01-31T14:05:09Z",
        "segments":[{"startMs":0,"endMs":5,"text":"t","speaker":null}]})"_json;
    EXPECT_EQ(valid.get<Transcript>().segments[0].speaker, std::nullopt);

    // Each copy below changes one thing in the valid document, so the exception can only come from
    // that change.
    auto withoutText = valid;
    withoutText["segments"][0].erase("text");
    EXPECT_THROW(withoutText.get<Transcript>(), DecodingError);
    auto wrongType = valid;
    wrongType["durationMs"] = "5";
    EXPECT_THROW(wrongType.get<Transcript>(), DecodingError);
    // 1.5 is a valid JSON number, so this checks that a fraction is refused and not cut to 1.
    auto fractionalStart = valid;
    fractionalStart["segments"][0]["startMs"] = 1.5;
    EXPECT_THROW(fractionalStart.get<Transcript>(), DecodingError);
    auto fractionalDate = valid;
    fractionalDate["createdAt"] = "2025-01-31T14:05:09.250Z";
    EXPECT_THROW(fractionalDate.get<Transcript>(), DecodingError);
}

} // namespace vesk
