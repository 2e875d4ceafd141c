/*
 * Feeds hand-written result JSON through DeepgramResponse::decode and
 * CloudTranscriber::parseSegments, then compares the segments, or the kind of the error thrown,
 * with exact expectations. Together the parsing cases pin an order of sources: paragraphs first,
 * then utterances, then the whole transcript, with the source chosen before its text is checked
 * for blanks. The remaining tests call CloudTranscriber's helpers and TranscriberError directly,
 * mostly through tables of cases whose rows do not depend on each other.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "Transcription/CloudTranscriber.h"

using namespace vesk;
using nlohmann::json;

namespace {

std::vector<TranscriptSegment> parse(const char *resultJson)
{
    return CloudTranscriber::parseSegments(DeepgramResponse::decode(json::parse(resultJson)));
}

// Catches only TranscriberError. A malformed fixture makes json::parse throw its own exception
// type, which leaves this function and fails the test instead of passing for an expected error.
TranscriberError::Kind failure(const char *resultJson)
{
    try {
        parse(resultJson);
    } catch (const TranscriberError &error) {
        return error.kind();
    }
    // ADD_FAILURE does not stop the function, so a value must still be returned. The callers
    // expect noTranscript, so httpError cannot match by accident.
    ADD_FAILURE() << "no error for " << resultJson;
    return TranscriberError::Kind::httpError;
}

TEST(CloudTranscriberTest, MillisecondsTruncateTowardZeroAndRefuseWhatDoesNotFit)
{
    // The finite check has to come before the clamp to zero: -1e300 becomes 0, yet minus infinity
    // is refused. At the upper end 9.2e15 s gives 9.2e18 ms, just below 2^63 (about 9.223e18),
    // while 9.3e15 s goes past it.
    const struct {
        double seconds;
        std::optional<std::int64_t> expected;
    } cases[] = {
        {0.0015, 1},
        {2.9999, 2999},
        {1.9999, 1999},
        {1.001, 1000},  // 1.001 × 1000 lands just under 1001 in double precision
        {0, 0},
        {-0.5, 0},      // before the start of the audio: its start
        {-1e300, 0},
        {9.2e15, std::int64_t(9.2e18)},
        {9.3e15, std::nullopt},
        {std::numeric_limits<double>::infinity(), std::nullopt},
        {-std::numeric_limits<double>::infinity(), std::nullopt},
        {std::nan(""), std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(CloudTranscriber::milliseconds(c.seconds), c.expected) << c.seconds;
}

TEST(CloudTranscriberTest, ParagraphsOfTwoChannelsAreSortedStablyByStart)
{
    // The sentence times contradict their paragraph on purpose: "Second" says 9 to 9 inside a
    // paragraph from 4.0 to 5.0, so taking times from sentences would fail. The third paragraph
    // holds only whitespace and must yield no segment.
    const auto segments = parse(R"({"metadata": {"duration": 9}, "results": {"channels": [
      {"alternatives": [{"transcript": "a", "paragraphs": {"paragraphs": [
        {"sentences": [{"text": "Second", "start": 9, "end": 9}], "start": 4.0, "end": 5.0, "speaker": 0},
        {"sentences": [{"text": "First", "start": 0, "end": 0}, {"text": "part.", "start": 0, "end": 0}],
         "start": 1.0, "end": 2.0, "speaker": 1, "sentiment": "neutral"},
        {"sentences": [{"text": "  ", "start": 0, "end": 0}, {"text": "\n", "start": 0, "end": 0}],
         "start": 3.0, "end": 3.5}]}}]},
      {"alternatives": [{"transcript": "b", "paragraphs": {"paragraphs": [
        {"sentences": [{"text": "Other channel", "start": 0, "end": 0}], "start": 1.0, "end": 1.5}]}}]}
    ]}})");
    // Two segments start at 1000 ms. Channel 0 stays ahead because it was read first, although it
    // ends later (2000 against 1500), so using the end as a tie-breaker would swap them. Sentences
    // are joined with one space.
    const std::vector<TranscriptSegment> expected = {
        {1000, 2000, "First part.", 1, "neutral", 0},
        {1000, 1500, "Other channel", std::nullopt, std::nullopt, 1},
        {4000, 5000, "Second", 0, std::nullopt, 0},
    };
    EXPECT_EQ(segments, expected);
}

TEST(CloudTranscriberTest, EmptyParagraphListFallsBackToTheChannelsUtterances)
{
    // Channel 0 has an empty paragraph list and channel 1 has no paragraphs at all; both must turn
    // to the utterances. These are listed out of time order, and the blank one is dropped.
    const auto segments = parse(R"({"metadata": {"duration": 9}, "results": {
      "channels": [{"alternatives": [{"transcript": "x", "paragraphs": {"paragraphs": []}}]},
                   {"alternatives": [{"transcript": "y"}]}],
      "utterances": [
        {"speaker": 2, "start": 3.0, "end": 4.0, "transcript": " later ", "channel": 1},
        {"speaker": 0, "start": 0.5, "end": 1.0, "transcript": "no channel"},
        {"speaker": 1, "start": 2.0, "end": 2.5, "transcript": "   "}]}})");
    // Utterance text is trimmed, so " later " becomes "later".
    const std::vector<TranscriptSegment> expected = {
        {500, 1000, "no channel", 0, std::nullopt, 0},
        {3000, 4000, "later", 2, std::nullopt, 1},
    };
    EXPECT_EQ(segments, expected);
}

TEST(CloudTranscriberTest, UtterancesWithoutChannelBelongToChannelZeroOnly)
{
    // With two channels, an utterance matched to every channel would appear twice. Channel 1 adds
    // nothing, not even its transcript "y", because the result does have utterances.
    const auto segments = parse(R"({"metadata": {"duration": 9}, "results": {
      "channels": [{"alternatives": [{"transcript": "x"}]}, {"alternatives": [{"transcript": "y"}]}],
      "utterances": [{"speaker": 0, "start": 0, "end": 1, "transcript": "zero"}]}})");
    // Stops the test here on a wrong size, since the next line would read past the end of an empty
    // vector.
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0].channel, 0);
}

TEST(CloudTranscriberTest, WholeTranscriptIsKeptExactlyAndSpansTheDuration)
{
    // With neither paragraphs nor utterances, one segment runs from 0 to the duration, 7.25 s or
    // 7250 ms. Its outer spaces stay, unlike those of utterance text.
    const auto segments = parse(R"({"metadata": {"duration": 7.25}, "results": {
      "channels": [{"alternatives": [{"transcript": "  spaced text  "}]}]}})");
    const std::vector<TranscriptSegment> expected = {{0, 7250, "  spaced text  ", std::nullopt, std::nullopt, 0}};
    EXPECT_EQ(segments, expected);
}

TEST(CloudTranscriberTest, ChoiceOfSourceDoesNotFallBackOnAnEmptyYield)
{
    // Blank paragraphs do not fall back to utterances; utterances of another channel do not
    // fall back to the whole transcript.
    EXPECT_EQ(failure(R"({"metadata": {"duration": 1}, "results": {"channels": [{"alternatives": [
      {"transcript": "text", "paragraphs": {"paragraphs": [
        {"sentences": [{"text": " ", "start": 0, "end": 0}], "start": 0, "end": 1}]}}]}],
      "utterances": [{"speaker": 0, "start": 0, "end": 1, "transcript": "utterance"}]}})"),
              TranscriberError::Kind::noTranscript);
    EXPECT_EQ(failure(R"({"metadata": {"duration": 1}, "results": {"channels": [{"alternatives": [
      {"transcript": "text"}]}],
      "utterances": [{"speaker": 0, "start": 0, "end": 1, "transcript": "elsewhere", "channel": 3}]}})"),
              TranscriberError::Kind::noTranscript);
}

TEST(CloudTranscriberTest, NothingUsableIsNoTranscript)
{
    // The first three results lack text at different depths: no channel, no alternative, an empty
    // transcript. The last one has text but no usable end time.
    for (const char *result : {
             R"({"metadata": {"duration": 1}, "results": {"channels": []}})",
             R"({"metadata": {"duration": 1}, "results": {"channels": [{"alternatives": []}]}})",
             R"({"metadata": {"duration": 1}, "results": {"channels": [{"alternatives": [{"transcript": ""}]}]}})",
             // A time that does not fit in milliseconds makes the result unusable.
             R"({"metadata": {"duration": 1e300}, "results": {"channels": [{"alternatives": [{"transcript": "x"}]}]}})",
         })
        EXPECT_EQ(failure(result), TranscriberError::Kind::noTranscript) << result;
}

TEST(CloudTranscriberTest, ErrorDescriptions)
{
    using Kind = TranscriberError::Kind;
    // A failed job's reason is trimmed and put after a colon; without a reason the colon goes too.
    // HTTP status 0 is printed like any other number.
    const struct {
        TranscriberError error;
        const char *text;
    } cases[] = {
        {TranscriberError::http(0), "Proxy returned HTTP 0"},
        {TranscriberError::http(502), "Proxy returned HTTP 502"},
        {TranscriberError(Kind::notAuthenticated), "Sign in to use cloud transcription"},
        {TranscriberError(Kind::invalidURL), "Invalid proxy URL"},
        {TranscriberError(Kind::emailNotVerified),
         "Verify your email first \u2014 check your inbox for the verification link"},
        {TranscriberError(Kind::quotaExceeded), "Monthly transcription limit reached"},
        {TranscriberError(Kind::noTranscript), "No transcript in response"},
        {TranscriberError::jobFailed("  unsupported codec\n"),
         "The cloud service could not transcribe the recording: unsupported codec"},
        {TranscriberError::jobFailed({}), "The cloud service could not transcribe the recording"},
        {TranscriberError(Kind::jobTimedOut), "The cloud service did not finish the transcription in time"},
    };
    for (const auto &c : cases) {
        // Both accessors must give the same text. The row with the dash also checks that what()
        // holds UTF-8, as description() is compared after decoding from it.
        EXPECT_EQ(c.error.description(), QString::fromUtf8(c.text));
        EXPECT_STREQ(c.error.what(), c.text);
    }
}

TEST(CloudTranscriberTest, PartTypeFollowsTheExtensionWithoutRegardToCase)
{
    // Names without an extension get audio/mp4. In "dir.wav/file" the dot belongs to the
    // directory, so searching the whole path for the last dot would wrongly give audio/wav.
    const struct {
        const char *file;
        const char *type;
    } cases[] = {
        {"a.m4a", "audio/mp4"},   {"a.M4A", "audio/mp4"},  {"a.mp3", "audio/mpeg"}, {"a.WAV", "audio/wav"},
        {"a.ogg", "audio/ogg"},   {"a.flac", "audio/flac"}, {"a.webm", "audio/webm"}, {"a.mov", "audio/mp4"},
        {"noextension", "audio/mp4"}, {"dir.wav/file", "audio/mp4"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(CloudTranscriber::mimeType(c.file), QByteArray(c.type)) << c.file;
}

TEST(CloudTranscriberTest, MultipartFrameEscapesWhatWouldBreakTheHeader)
{
    // Only the last path component is sent. A raw quote would end the filename value early and a
    // raw line break would end the header line, so they become %22, %0D and %0A; other non-ASCII
    // characters stay as they are.
    const struct {
        const char *file;
        const char *name;
    } cases[] = {
        {"/x/Meeting 1.m4a", "Meeting 1.m4a"},
        {"/x/say \"hi\".wav", "say %22hi%22.wav"},
        {"/x/two\r\nlines.wav", "two%0D%0Alines.wav"},
        {"/x/Grüße.mp3", "Grüße.mp3"},
    };
    for (const auto &c : cases) {
        const CloudTranscriber::MultipartFrame frame = CloudTranscriber::multipartFrame("B-1", c.file);
        // The type comes from mimeType itself, so this test pins only the layout. The empty line
        // at the end closes the part's headers, and the file's bytes must follow directly.
        const QByteArray expectedHead = QByteArray("--B-1\r\nContent-Disposition: form-data; name=\"audio\"; filename=\"")
            + c.name + "\"\r\nContent-Type: " + CloudTranscriber::mimeType(c.file) + "\r\n\r\n";
        EXPECT_EQ(frame.head, expectedHead) << c.file;
        // The leading line break separates the file's bytes from the boundary, and the two hyphens
        // after the boundary mark the end of the whole body.
        EXPECT_EQ(frame.tail, QByteArray("\r\n--B-1--\r\n"));
    }
}

} // namespace
