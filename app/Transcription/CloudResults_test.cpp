/*
 * Tests the decoders of the cloud results and JobStatusAnswer, the streamed reader of a job's
 * status, largely by holding one against the other. Answers are built as text, read once as a
 * whole document and once from a temporary file, and the two outcomes have to agree. Further tests
 * pin the bounds on texts, channels, alternatives and runs of bytes, and the last ones cover live
 * stream frames and job submissions. The memory test lowers a limit of its process, so it does the
 * reading in a child process.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>

#include "Models/JsonFields.h"
#include "Transcription/CloudResults.h"
#include "Transcription/CloudTranscriber.h"
#include "Transcription/JobStatusAnswer.h"
#include "Transcription/TranscriberError.h"

using namespace vesk;
using nlohmann::json;

namespace {

// Fills every optional field, so that a strictness row can change or remove any of them by
// pointer, and carries one unknown key, "request_id", that decoding has to pass over. Each call
// parses a fresh document, which the caller may alter freely.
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
    // The deleter closes the file on every way out, a throwing read included, and closing a
    // tmpfile also deletes it.
    const std::unique_ptr<std::FILE, int (*)(std::FILE *)> file(std::tmpfile(), &std::fclose);
    std::fwrite(text.data(), 1, text.size(), file.get());
    // After the write the position is at the end of the file, so reading would find nothing. C
    // also demands a repositioning or a flush between writing and reading the same stream.
    std::rewind(file.get());
    return JobStatusAnswer::read(file.get());
}

TEST(DeepgramResponseTest, DecodesEveryField)
{
    const DeepgramResponse response = DeepgramResponse::decode(validResult());
    EXPECT_DOUBLE_EQ(response.metadata.duration, 12.5);
    // ASSERT, not EXPECT: the next line indexes channels[0], which is undefined on an empty
    // vector. The two optionals below are asserted for the same reason, before they are
    // dereferenced.
    ASSERT_EQ(response.results.channels.size(), 1u);
    const auto &alternative = response.results.channels[0].alternatives.at(0);
    EXPECT_EQ(alternative.transcript, "Hello there.");
    ASSERT_TRUE(alternative.paragraphs);
    const auto &paragraph = alternative.paragraphs->paragraphs.at(0);
    EXPECT_EQ(paragraph.sentences.at(0).text, "Hello there.");
    // An optional compared with a plain value is unequal when empty, so a missing speaker fails
    // here without being dereferenced.
    EXPECT_EQ(paragraph.speaker, 1);
    EXPECT_EQ(paragraph.sentiment, "positive");
    ASSERT_TRUE(response.results.utterances);
    EXPECT_EQ(response.results.utterances->at(0).channel, 0);
}

// Each row changes one value of a valid result (by JSON pointer) or removes it; a required key
// missing, null or of another type, or an integer that is not whole, fails the whole decode.
struct StrictCase {
    // Becomes the last part of the test's name, so it has to be unique among the rows and hold
    // only letters, digits or underscores.
    const char *name;
    const char *pointer;
    json value;   // null with `remove` false sets null
    bool remove;
    // The verdict expected of both readers, the document decoder and the streamed one.
    bool decodes;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// StrictCase. Without it a failing row would be printed as raw bytes.
void PrintTo(const StrictCase &strictCase, std::ostream *out)
{
    *out << strictCase.name;
}

class DeepgramResponseStrictness : public testing::TestWithParam<StrictCase> {};

TEST_P(DeepgramResponseStrictness, FailsOnlyOnUnusableValues)
{
    json document = validResult();
    const json::json_pointer pointer(GetParam().pointer);
    // Erasing goes through the parent: for "/results/utterances/0/speaker" the parent is
    // "/results/utterances/0" and the key "speaker". Erasing by key works on objects only, so a
    // removing row has to name a member, not an element of an array.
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
    // A result that does not decode is not thrown by the reader. It still counts as present, and
    // its failure stands in resultFailure, so a caller can use the status beside it. Of result and
    // resultFailure exactly one is set here.
    EXPECT_TRUE(streamed.hasResult);
    EXPECT_EQ(streamed.result.has_value(), GetParam().decodes);
    EXPECT_EQ(streamed.resultFailure.has_value(), !GetParam().decodes);
}

// Null is refused for a required key (durationNull) but means absent for an optional one
// (paragraphsNull, utterancesNull). For integers the value counts, not the notation: 2.0 passes as
// 2, 1.5 is not whole, and 1e30 is whole but far beyond the roughly 9.2e18 that an int64 holds.
// Removing rows give nullptr merely as a filler, since their value is not read.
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
    // The doubled braces make a list of one word object, in a member the structs have no field
    // for.
    const json words = json::array({{{"word", "hello"}, {"start", 0.1}, {"end", 0.5}, {"confidence", 0.9}}});
    // A copy, so the changes below leave the first channel as it was.
    json second = result["results"]["channels"][0];
    // A text and a paragraph start of its own (0.05 instead of 0.1) tell the second channel from
    // the first, so a reader that mixed up the two would be noticed.
    second["alternatives"][0]["paragraphs"]["paragraphs"][0]["sentences"][0]["text"] = "Second channel.";
    second["alternatives"][0]["paragraphs"]["paragraphs"][0]["start"] = 0.05;
    second["alternatives"][0]["words"] = words;
    // A second alternative without paragraphs, to show that the reader does not stop after the
    // first one of a channel.
    second["alternatives"].push_back(json{{"transcript", "Other hypothesis."}});
    result["results"]["channels"].push_back(second);
    result["results"]["channels"][0]["alternatives"][0]["words"] = words;
    result["results"]["utterances"][0]["words"] = words;
    // A decoy: the same nesting as a real paragraph list, but under a member the model does not
    // know. Its elements are numbers, so a reader that went by the inner names alone would fail to
    // decode them.
    result["results"]["summary"] = {{"paragraphs", {{"paragraphs", json::array({1, 2})}}}};
    // nlohmann::json sorts its keys, so in the dumped text "status" comes after "result", whatever
    // the order written here. The reader thus meets the result before it knows the status.
    const JobStatusAnswer streamed =
        readAnswer(json{{"error", nullptr}, {"result", result}, {"status", "done"}, {"request", {{"id", 7}}}}.dump());
    EXPECT_EQ(streamed.status, "done");
    EXPECT_EQ(streamed.error, std::nullopt);
    ASSERT_TRUE(streamed.result) << streamed.resultFailure.value_or("");
    // Folds the times, channel and text of a segment into one string, so a mismatch prints
    // readably; -1 stands for a segment without a channel.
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
    // A json object cannot hold a key twice, so the second "result" is spliced in as text: the
    // closing brace of the answer is cut off, the member appended, and the brace put back as the
    // last of the three.
    const std::string twice = text.substr(0, text.size() - 1)
        + R"(,"result":{"metadata":{"duration":1},"results":{"channels":[],"utterances":[]}}})";
    const JobStatusAnswer streamed = readAnswer(twice);
    ASSERT_TRUE(streamed.result);
    // Both lists are empty because the second result replaces the first one whole. Merging the two
    // would leave the channel and the utterance of validResult() behind.
    EXPECT_TRUE(streamed.result->results.channels.empty());
    EXPECT_TRUE(streamed.result->results.utterances->empty());

    // Here the reason comes before the status, and the result is a string. Only an object counts
    // as a result, so hasResult stays false and nothing is thrown.
    const JobStatusAnswer failed = readAnswer(R"({"error":"bad audio","status":"failed","result":"none"})");
    EXPECT_EQ(failed.status, "failed");
    EXPECT_EQ(failed.error, "bad audio");
    EXPECT_FALSE(failed.hasResult);
    // A status of another type reads as no status instead of ending the reading.
    EXPECT_EQ(readAnswer(R"({"status":["pending"]})").status, std::nullopt);
}

// What does not parse names the place where it stopped, never the bytes it read.
TEST(JobStatusAnswerTest, ParseErrorsNameThePlaceNotTheBytes)
{
    // Valid JSON is not enough: the root has to be an object, so a list and a bare text are both
    // refused.
    EXPECT_THROW(readAnswer("[1]"), DecodingError);
    EXPECT_THROW(readAnswer("\"pending\""), DecodingError);
    // JSON forbids an unescaped control byte inside a string, so the escape byte right after the
    // opening quote already makes this invalid. The long tail would show up in the length of a
    // message that quoted its input.
    const std::string hostile = "{\"status\":\"\x1b[2J" + std::string(100'000, 'x');
    try {
        readAnswer(hostile);
        FAIL() << "an unterminated answer was read";
    } catch (const DecodingError &error) {
        const std::string message = error.what();
        EXPECT_TRUE(message.starts_with("the data is not valid JSON at byte ")) << message;
        // The fixed beginning takes 35 characters, which leaves 14 for the position: ample for a
        // number, too little to quote the text.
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
        // The text sits in "words", a member that is not part of the answer's model, so the bound
        // also holds for what the reader would pass over.
        readAnswer(R"({"status":"done","words":[")" + longText + R"("]})");
        FAIL() << "a text beyond the bound was read";
    } catch (const DecodingError &error) {
        EXPECT_EQ(std::string(error.what()),
                  "a text of the data is longer than " + std::to_string(JobStatusAnswer::maximumTextBytes) + " bytes");
    }
    // In the JSON text this ends in \"quoted\", with backslashes; read back, the backslashes are
    // gone and the quotes remain. A reader that assembled a long text wrongly at its escapes would
    // differ in the last characters.
    const std::string withinBound = std::string(1024 * 1024, 'y') + "\\\"quoted\\\"";
    EXPECT_EQ(readAnswer(R"({"error":")" + withinBound + R"(","status":"failed"})").error,
              std::string(1024 * 1024, 'y') + "\"quoted\"");
}

// What a status answer gives the engine: the status, whether there is a result and whether it
// decodes, and the segments it comes to.
struct Outcome {
    std::optional<std::string> status;
    bool hasResult = false;
    // False for a broken result and also for none at all; hasResult tells the two apart.
    bool decodes = false;
    // The segments as text, or the message of a TranscriberError as the single entry; empty when
    // nothing decodes.
    std::vector<std::string> segments;
    // Compares all four members, so two readings agree only if their status, presence, verdict and
    // segments do.
    bool operator==(const Outcome &) const = default;
};

// Gives a failed comparison both outcomes in readable form; GoogleTest calls it by lookup, as it
// does the one for StrictCase.
void PrintTo(const Outcome &outcome, std::ostream *out)
{
    *out << outcome.status.value_or("(no status)") << (outcome.hasResult ? " result" : " no result")
         << (outcome.decodes ? " decodes:" : " fails");
    for (const std::string &segment : outcome.segments)
        *out << " [" << segment << "]";
}

// A TranscriberError becomes the only entry instead of leaving the function. Two readings that end
// in the same error then compare as equal, and an error on one side alone shows up as a
// difference.
std::vector<std::string> segmentsOf(const DeepgramResponse &response)
{
    try {
        std::vector<std::string> texts;
        for (const TranscriptSegment &segment : CloudTranscriber::parseSegments(response))
            texts.push_back(std::to_string(segment.startMs) + "-" + std::to_string(segment.endMs) + " ch"
                            + std::to_string(segment.channel.value_or(-1)) + " " + segment.text);
        return texts;
    } catch (const TranscriberError &error) {
        return {error.what()};
    }
}

/// The answer parsed whole, as a document, then decoded.
Outcome wholeDecode(const std::string &text)
{
    // The parse keeps the last of two members with the same name, which makes this the yardstick
    // for the streamed reader. It throws on invalid JSON, so it serves only for texts that are
    // well formed.
    const json document = json::parse(text);
    Outcome outcome;
    if (const auto status = document.find("status"); status != document.end() && status->is_string())
        outcome.status = status->get<std::string>();
    const auto result = document.find("result");
    // The same rule as the streamed reader's hasResult: a result that is a string, a list or null
    // counts as none.
    outcome.hasResult = result != document.end() && result->is_object();
    if (outcome.hasResult) {
        // Only a DecodingError leads to the empty handler, which leaves `decodes` false and the
        // segments empty. The flag is set last, once decoding has succeeded.
        try {
            outcome.segments = segmentsOf(DeepgramResponse::decode(*result));
            outcome.decodes = true;
        } catch (const DecodingError &) {
        }
    }
    return outcome;
}

// Brings the streamed answer into the same form as wholeDecode(). Exceptions of the reading are
// not caught, so a row whose answer the reader refuses altogether fails its test.
Outcome streamedRead(const std::string &text)
{
    const JobStatusAnswer answer = readAnswer(text);
    Outcome outcome{answer.status, answer.hasResult, answer.result.has_value(), {}};
    if (answer.result)
        outcome.segments = segmentsOf(*answer.result);
    return outcome;
}

// The text goes in unescaped, here and in the two helpers below, so callers pass only what needs
// no escaping in JSON.
std::string sentenceText(const std::string &text)
{
    return R"({"text":")" + text + R"(","start":0.5,"end":1.5})";
}
std::string paragraphText(const std::string &text)
{
    return R"({"sentences":[)" + sentenceText(text) + R"(],"speaker":1,"start":0.5,"end":1.5})";
}
// Times without a decimal point, unlike those of the sentences, so both notations of a number pass
// through the readers.
std::string utteranceText(const std::string &text)
{
    return R"({"speaker":2,"start":2,"end":3,"transcript":")" + text + R"(","channel":1})";
}

/// A done answer of two channels: the first one's text comes from its paragraphs, the second
/// one's from the utterances. Each object begins with a mark ("@root@", "@result@", …) that
/// a row replaces with members of its own, or with nothing.
const std::string markedAnswer =
    R"({@root@"status":"done","result":{@result@"metadata":{@metadata@"duration":4},"results":{@results@)"
    R"("channels":[{@channel@"alternatives":[{@alternative@"transcript":"Real one.","paragraphs":{@wrapper@)"
    R"("paragraphs":[{@paragraph@"sentences":[{@sentence@"text":"Real one.","start":0.5,"end":1.5}],)"
    R"("speaker":1,"start":0.5,"end":1.5}]}}]},{"alternatives":[{"transcript":"Real two."}]}],)"
    R"("utterances":[{@utterance@"speaker":2,"start":2,"end":3,"transcript":"Real two.","channel":1}]}}})";

// Each mark has to occur in markedAnswer: answerWith() does not check its search, and replacing at
// a position that was not found throws std::out_of_range. The names beside a mark are those a row
// must not inject at that level, as they would make a real member appear twice.
const std::vector<std::pair<std::string, std::vector<std::string>>> &levels()
{
    // Each level and the names that are really members there.
    static const std::vector<std::pair<std::string, std::vector<std::string>>> table = {
        {"@root@", {"status", "error", "result"}},
        {"@result@", {"metadata", "results"}},
        {"@metadata@", {"duration"}},
        {"@results@", {"channels", "utterances"}},
        {"@channel@", {"alternatives"}},
        {"@alternative@", {"transcript", "paragraphs"}},
        {"@wrapper@", {"paragraphs"}},
        {"@paragraph@", {"sentences", "speaker", "start", "end", "sentiment"}},
        {"@sentence@", {"text", "start", "end"}},
        {"@utterance@", {"speaker", "start", "end", "transcript", "channel"}},
    };
    return table;
}

/// The marked answer with `members` at `level` and nothing at the other levels.
std::string answerWith(const std::string &level, const std::string &members)
{
    // The mark stands directly before the first real member, so `members` has to end with a comma:
    // `"x":1,` at "@root@" gives {"x":1,"status":"done",…}. The other marks become nothing, which
    // leaves valid JSON. Because the search runs again after an insertion, `members` must not
    // contain a mark itself.
    std::string text = markedAnswer;
    for (const auto &[mark, names] : levels()) {
        const std::size_t at = text.find(mark);
        text.replace(at, mark.size(), mark == level ? members : "");
    }
    return text;
}

/// `text` with the members of every object in the reverse order.
std::string reversedMembers(const std::string &text)
{
    // ordered_json keeps members in the order they were inserted; plain json would sort them and
    // undo the reversal. The lambda calls itself through the std::function, as it has no name of
    // its own.
    const std::function<nlohmann::ordered_json(const nlohmann::ordered_json &)> reverse =
        [&reverse](const nlohmann::ordered_json &value) {
            if (value.is_array()) {
                // Created as an array explicitly, because a default value is null and an empty
                // list would otherwise turn into null. The object below is created explicitly for
                // the same reason. The elements keep their order, since in a list order has a
                // meaning.
                nlohmann::ordered_json array = nlohmann::ordered_json::array();
                for (const auto &element : value)
                    array.push_back(reverse(element));
                return array;
            }
            if (!value.is_object())
                return value;
            nlohmann::ordered_json object = nlohmann::ordered_json::object();
            const auto members = value.items();
            std::vector<std::pair<std::string, nlohmann::ordered_json>> list;
            for (const auto &member : members)
                list.emplace_back(member.key(), reverse(member.value()));
            // Inserting from the back makes the last member the first. For the marked answer this
            // moves "result" before "status" and an injected member to the end of its object.
            for (auto member = list.rbegin(); member != list.rend(); ++member)
                object[member->first] = member->second;
            return object;
        };
    return reverse(nlohmann::ordered_json::parse(text)).dump();
}

// The first comes from the sentence at 0.5 to 1.5 seconds in channel 0, the second from the
// utterance at 2 to 3 seconds in channel 1, both in milliseconds.
const std::vector<std::string> realSegments = {"500-1500 ch0 Real one.", "2000-3000 ch1 Real two."};

// Members no reader of the model knows, at every level of the answer, named as nothing there
// is: dotted paths of kept places, "", brackets, names of members of other levels. Each holds
// everything a kept place could: none of it may reach the model, crash the reading or fail it.
TEST(JobStatusAnswerTest, MembersAtNoKeptPlaceLeaveTheResultAsTheDocumentHasIt)
{
    // Well-formed copies of real structures, so that whatever slips into the model appears as
    // "Injected.", next to a speaker and a start of the wrong type, which would fail the decoding
    // if they were taken for real ones.
    const std::string injected = R"({"status":"failed","error":"Injected.","result":{"metadata":{"duration":9},)"
                                 R"("results":{"channels":[{"alternatives":[{"transcript":"Injected.","paragraphs":)"
                                 R"({"paragraphs":[)" + paragraphText("Injected.") + R"(]}}]}],"utterances":[)"
                                 + utteranceText("Injected.") + R"(]}},"channels":[],"alternatives":[],)"
                                 R"("transcript":"Injected.","paragraphs":{"paragraphs":[)" + paragraphText("Injected.")
                                 + R"(]},"utterances":[)" + utteranceText("Injected.") + R"(],"sentences":[)"
                                 + sentenceText("Injected.") + R"(],"text":"Injected.","speaker":"x","start":"x"})";
    const std::vector<std::string> names = {
        "", ".", "[]", "..", "result.", ".result", "result.results", "results.channels", "channels[]",
        "result.results.channels[].alternatives[].transcript", "results.channels[].alternatives[].transcript",
        "result.results.channels[].alternatives[].paragraphs.paragraphs",
        "results.channels[].alternatives[].paragraphs.paragraphs", "result.results.utterances", "results.utterances",
        "alternatives[].transcript", "paragraphs.paragraphs", "paragraphs.paragraphs[].sentences[].text",
        "utterances[]", "status", "error", "result", "metadata", "duration", "results", "channels", "utterances",
        "alternatives", "transcript", "paragraphs", "sentences", "text", "speaker", "start", "end", "sentiment",
        "channel"};
    int rows = 0;
    for (const auto &[level, realNames] : levels()) {
        for (const std::string &name : names) {
            // At this level the name is a real member, and injecting it would make a duplicate,
            // where the last one counts. That rule has its own test further down.
            if (std::find(realNames.begin(), realNames.end(), name) != realNames.end())
                continue;
            // The injected value comes as one object, as a list of two and as a bare text, so the
            // reader has to pass over nested structures as well as a single value.
            for (const std::string &value : {injected, "[" + injected + "," + injected + "]", std::string("\"x\"")}) {
                for (const bool reversed : {false, true}) {
                    // Dumping the name as JSON adds its quotes; the comma joins it to the real
                    // member that follows.
                    const std::string plain = answerWith(level, json(name).dump() + ":" + value + ",");
                    const std::string text = reversed ? reversedMembers(plain) : plain;
                    SCOPED_TRACE(level + " " + json(name).dump() + (reversed ? " reversed" : ""));
                    const Outcome whole = wholeDecode(text);
                    // Checks the row itself first: if the whole document did not give the real
                    // segments, agreement with the streamed reading would prove nothing.
                    ASSERT_EQ(whole.segments, realSegments);
                    EXPECT_EQ(streamedRead(text), whole);
                    ++rows;
                }
            }
        }
    }
    // Guards against loops that skip nearly everything and pass for lack of rows. Ten levels by 37
    // names, less the 25 real ones, make 345 pairs; with three values and two orders that is 2070.
    EXPECT_GT(rows, 600);
}

// A member named twice counts as its last occurrence, for every member the model reads: a
// broken first one is forgotten, a broken last one fails the result, as in the whole document.
TEST(JobStatusAnswerTest, TheLastOfAMemberNamedTwiceCounts)
{
    const std::string goodUtterance = R"({"speaker":0,"start":2,"end":3,"transcript":"Good.","channel":0})";
    // Lacks the required "speaker", so a list that holds it does not decode.
    const std::string brokenUtterance = R"({"start":2,"end":3,"transcript":"Broken.","channel":0})";
    const std::string goodParagraph = R"({"sentences":[{"text":"Good.","start":0.5,"end":1.5}],"start":0.5,"end":1.5})";
    // Lacks the required "start" of the paragraph; its sentence is complete, so the fault lies at
    // the paragraph level alone.
    const std::string brokenParagraph = R"({"sentences":[{"text":"Broken.","start":0.5,"end":1.5}],"end":1.5})";
    const std::string plainChannel = R"("channels":[{"alternatives":[{"transcript":"Whole text."}]}])";
    // Wraps the members of "results" in an otherwise valid answer. The three closing braces end
    // "results", "result" and the answer.
    const auto done = [](const std::string &results) {
        return R"({"status":"done","result":{"metadata":{"duration":4},"results":{)" + results + "}}}";
    };
    const auto alternative = [&done](const std::string &members) {
        return done(R"("channels":[{"alternatives":[{)" + members + "}]}]");
    };
    struct Row {
        const char *name;
        std::string first;  ///< with the broken member before the good one
        std::string last;   ///< with the good one before the broken one
    };
    // Fills one pattern in both orders. Both marks are three characters long, hence the fixed
    // length in the replacements. The pair starts with the text whose good member comes last,
    // which is the order of the two fields in Row.
    const auto twice = [](const std::string &pattern, const std::string &broken, const std::string &good) {
        const auto with = [&pattern](const std::string &one, const std::string &two) {
            std::string text = pattern;
            text.replace(text.find("@1@"), 3, one);
            text.replace(text.find("@2@"), 3, two);
            return text;
        };
        return std::pair(with(broken, good), with(good, broken));
    };
    std::vector<Row> rows;
    const auto add = [&rows](const char *name, std::pair<std::string, std::string> texts) {
        rows.push_back({name, std::move(texts.first), std::move(texts.second)});
    };
    add("utterances", twice(done(plainChannel + R"(,"utterances":[@1@],"utterances":[@2@])"), brokenUtterance,
                            goodUtterance));
    // Null counts as an occurrence too. Coming last, it wipes out the broken list before it, and
    // the optional member is then simply absent; coming first, it does not excuse the broken list
    // after it.
    add("utterances, null last", twice(done(plainChannel + R"(,"utterances":@1@,"utterances":@2@)"),
                                       "[" + brokenUtterance + "]", "null"));
    add("paragraph list",
        twice(alternative(R"("transcript":"Whole text.","paragraphs":{"paragraphs":[@1@],"paragraphs":[@2@]})"),
              brokenParagraph, goodParagraph));
    add("paragraphs",
        twice(alternative(R"("transcript":"Whole text.","paragraphs":{"paragraphs":[@1@]},"paragraphs":{"paragraphs":[@2@]})"),
              brokenParagraph, goodParagraph));
    add("paragraphs, null last",
        twice(alternative(R"("transcript":"Whole text.","paragraphs":@1@,"paragraphs":@2@)"),
              R"({"paragraphs":[)" + brokenParagraph + "]}", "null"));
    // Two levels further in: the sentence without its "end" is the broken one, while the paragraph
    // around the two lists is complete.
    add("sentences",
        twice(alternative(R"("transcript":"Whole text.","paragraphs":{"paragraphs":[{"sentences":[@1@],"sentences":[@2@],"start":0.5,"end":1.5}]})"),
              R"({"text":"Broken.","start":0.5})", R"({"text":"Good.","start":0.5,"end":1.5})"));
    add("transcript", twice(alternative(R"("transcript":@1@,"transcript":@2@)"), "5", R"("Good.")"));
    // The fault lies deep inside the first list, in a paragraph of its alternative. It has to be
    // forgotten together with that list, not just when the paragraph list itself is named again.
    // The rows for channels, results and result do the same from further out.
    add("alternatives", twice(done(R"("channels":[{"alternatives":[@1@],"alternatives":[@2@]}])"),
                              R"({"transcript":"Broken.","paragraphs":{"paragraphs":[)" + brokenParagraph + "]}}",
                              R"({"transcript":"Good."})"));
    add("channels", twice(done(R"("channels":[@1@],"channels":[@2@])"),
                          R"({"alternatives":[{"transcript":"Broken.","paragraphs":{"paragraphs":[)" + brokenParagraph
                              + "]}}]}",
                          R"({"alternatives":[{"transcript":"Good."}]})"));
    add("results", twice(R"({"status":"done","result":{"metadata":{"duration":4},"results":@1@,"results":@2@}})",
                         "{" + plainChannel + R"(,"utterances":[)" + brokenUtterance + "]}",
                         "{" + plainChannel + R"(,"utterances":[)" + goodUtterance + "]}"));
    add("result", twice(R"({"status":"done","result":@1@,"result":@2@})",
                        R"({"metadata":{"duration":4},"results":{)" + plainChannel + R"(,"utterances":[)"
                            + brokenUtterance + "]}}",
                        R"({"metadata":{"duration":4},"results":{)" + plainChannel + R"(,"utterances":[)"
                            + goodUtterance + "]}}"));
    add("metadata", twice(R"({"status":"done","result":{"metadata":@1@,"metadata":@2@,"results":{)" + plainChannel + "}}}",
                          R"({"duration":"long"})", R"({"duration":4})"));
    // Neither value is broken here and there is no result. The row shows that the later status
    // wins, and the two orders differ by that alone.
    add("status", twice(R"({"status":@1@,"status":@2@})", R"("pending")", R"("done")"));
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // The expected outcomes are not written down but taken from the whole document, so the
        // rows follow the rule of the parser rather than a copy of it.
        const Outcome good = wholeDecode(row.first);
        const Outcome broken = wholeDecode(row.last);
        // The rows hold what they say: the order alone decides.
        ASSERT_NE(good, broken);
        EXPECT_EQ(streamedRead(row.first), good) << row.first;
        EXPECT_EQ(streamedRead(row.last), broken) << row.last;
    }
}

// The bounds of what an answer may hold: at most so many channels and alternatives, even with
// no text in them, beyond which the reading ends before it has read them all.
TEST(JobStatusAnswerTest, ChannelsAndAlternativesAreBounded)
{
    // Repeats one channel `count` times; the comma goes before every channel but the first, as
    // JSON allows none at the end.
    const auto channels = [](std::size_t count, const std::string &channel) {
        std::string text = R"({"status":"done","result":{"metadata":{"duration":1},"results":{"channels":[)";
        for (std::size_t index = 0; index < count; ++index)
            text += (index ? "," : "") + channel;
        return text + "]}}}";
    };
    const std::string empty = R"({"alternatives":[{"transcript":""}]})";
    // Exactly the maximum is still read, and all its channels arrive; one more ends the reading.
    const JobStatusAnswer most = readAnswer(channels(JobStatusAnswer::maximumChannels, empty));
    ASSERT_TRUE(most.result);
    EXPECT_EQ(most.result->results.channels.size(), JobStatusAnswer::maximumChannels);
    EXPECT_THROW(readAnswer(channels(JobStatusAnswer::maximumChannels + 1, empty)), JsonTooLarge);
    // A channel of {} lacks its required list, yet the answer ends with JsonTooLarge. Channels
    // therefore count towards the bound whether or not they would decode.
    EXPECT_THROW(readAnswer(channels(JobStatusAnswer::maximumChannels + 1, "{}")), JsonTooLarge);
    std::string alternatives = R"({"alternatives":[)";
    // Runs up to and including the maximum, so the list holds one alternative more than allowed,
    // all within a single channel.
    for (std::size_t index = 0; index <= JobStatusAnswer::maximumAlternatives; ++index)
        alternatives += (index ? "," : "") + std::string(R"({"transcript":""})");
    EXPECT_THROW(readAnswer(channels(1, alternatives + "]}")), JsonTooLarge);
}

// The parser keeps what lies outside texts since the last text or number began: a long run of
// punctuation, literals or one number's digits ends the reading, however little it holds.
TEST(JobStatusAnswerTest, ARunOutsideTextsIsBounded)
{
    // Empty lists hold no text and no number, so the run lasts from "x" to the end. That text
    // begins about twenty bytes into the answer, and the loop can overshoot `bytes` by two; the
    // margin of 100 on either side of the bound absorbs both.
    const auto answer = [](std::size_t bytes) {
        std::string text = R"({"status":"pending","x":[[])";
        while (text.size() < bytes)
            text += ",[]";
        return text + "]}";
    };
    EXPECT_EQ(readAnswer(answer(maxJsonRunBytes - 100)).status, "pending");
    EXPECT_THROW(readAnswer(answer(maxJsonRunBytes + 100)), JsonTooLarge);
    // The same with literals: null is neither a text nor a number, so it does not begin a new run.
    std::string nulls = R"({"status":"pending","x":[null)";
    while (nulls.size() < maxJsonRunBytes + 100)
        nulls += ",null";
    EXPECT_THROW(readAnswer(nulls + "]}"), JsonTooLarge);
    // A number starts a new run, but its own digits count towards it, so one long enough breaks
    // the bound by itself.
    EXPECT_THROW(readAnswer(R"({"status":"pending","x":1)" + std::string(maxJsonRunBytes + 100, '0') + "}"),
                 JsonTooLarge);
    // Two stretches of blanks, each half the bound, with a number between them. Together with the
    // punctuation they would exceed the bound, so the answer is readable only because the 1 starts
    // the count afresh.
    EXPECT_EQ(readAnswer(R"({"status":"pending","x":[)" + std::string(maxJsonRunBytes / 2, ' ') + "1,"
                         + std::string(maxJsonRunBytes / 2, ' ') + "2]}")
                  .status,
              "pending");
}

/// The data segment's size of this process, in bytes.
std::size_t dataBytes()
{
    // A pseudo-file of Linux that describes the calling process, so a forked child gets its own
    // figure here.
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        // The name and its colon take seven characters. std::stoul skips the blanks after them and
        // stops at the unit; the kernel gives the value in units of 1024 bytes.
        if (line.starts_with("VmData:"))
            return std::stoul(line.substr(7)) * 1024;
    }
    return 0;
}

// A valid answer of 44 MB with 1.2 million channels, each with an empty alternative: the reading
// ends at the bound, in a process whose data may not grow by more than 16 MiB.
TEST(JobStatusAnswerTest, AnAnswerOfAMillionChannelsEndsWithinItsMemory)
{
    // The answer is written piece by piece, so the test never holds its 44 MB in memory, where
    // they would blur the measurement that the limit is built on.
    const std::unique_ptr<std::FILE, int (*)(std::FILE *)> file(std::tmpfile(), &std::fclose);
    std::fputs(R"({"status":"done","result":{"metadata":{"duration":1},"results":{"channels":[)", file.get());
    for (int index = 0; index < 1'200'000; ++index)
        std::fputs(index ? R"(,{"alternatives":[{"transcript":""}]})" : R"({"alternatives":[{"transcript":""}]})",
                   file.get());
    std::fputs("]}}}", file.get());
    // A channel takes 36 bytes and its comma one more, so 1.2 million of them come to about 44.4
    // million bytes. The check catches a file that was cut short, for instance by a full disk.
    ASSERT_GT(std::ftell(file.get()), 44'000'000);
    // Besides going back to the start, this writes out what the stream still buffers, before the
    // child process inherits it.
    std::rewind(file.get());
    const auto readWithinBound = [&file] {
        // The limit is set on top of what the process already uses, so 16 MiB is the room left for
        // the reading itself. It is measured and set inside the lambda, which EXPECT_EXIT runs in
        // a child, so the remaining tests keep their memory.
        const rlim_t bound = dataBytes() + 16 * 1024 * 1024;
        const rlimit limit{bound, bound};
        setrlimit(RLIMIT_DATA, &limit);
        // The exit code carries the verdict to the parent: 0 for the bound reached, 2 for any
        // other exception, such as std::bad_alloc under the limit, and 1 for an answer read to its
        // end. std::_Exit leaves at once, without running destructors or exit handlers in the
        // child.
        try {
            JobStatusAnswer::read(file.get());
        } catch (const JsonTooLarge &) {
            std::_Exit(0);
        } catch (...) {
            std::_Exit(2);
        }
        std::_Exit(1);
    };
    EXPECT_EXIT(readWithinBound(), testing::ExitedWithCode(0), "");
}

// A root of the wrong kind has to surface as DecodingError, the same type as a bad field, and not
// as an exception of the JSON library, which a caller catching DecodingError would miss.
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

    // The channel is optional, so a frame with the flag alone decodes and leaves it empty.
    EXPECT_FALSE(DeepgramStreamMessage::decode(json::parse(R"({"is_final": false})")).channel);
    // Four ways to fail: no flag, a flag given as text, a channel without its list, and an
    // alternative without a transcript. The last two show that an optional channel has to be
    // complete once it is there.
    for (const char *frame : {R"({"channel": {"alternatives": []}})", R"({"is_final": "true"})",
                              R"({"is_final": true, "channel": {}})",
                              R"({"is_final": true, "channel": {"alternatives": [{}]}})"})
        EXPECT_THROW(DeepgramStreamMessage::decode(json::parse(frame)), DecodingError) << frame;
}

TEST(JobResponseTest, MatchesSnakeAndCamelCaseKeys)
{
    EXPECT_EQ(JobResponse::decode(json::parse(R"({"job_id": "a1"})")).jobId, "a1");
    EXPECT_EQ(JobResponse::decode(json::parse(R"({"jobId": "b2", "status": "queued"})")).jobId, "b2");
    // "id" resembles the key but does not convert to "jobId", so it counts as missing. In the two
    // lines after it the key matches and the value is at fault: a number is not turned into text,
    // and null does not pass for an empty id.
    EXPECT_THROW(JobResponse::decode(json::parse(R"({"id": "c3"})")), DecodingError);
    EXPECT_THROW(JobResponse::decode(json::parse(R"({"job_id": 7})")), DecodingError);
    EXPECT_THROW(JobResponse::decode(json::parse(R"({"job_id": null})")), DecodingError);
}

} // namespace
