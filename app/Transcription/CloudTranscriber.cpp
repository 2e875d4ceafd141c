#include "Transcription/CloudTranscriber.h"

#include <algorithm>
#include <cmath>

#include "Log/Log.h"
#include "Models/UnicodeText.h"

namespace vesk {
namespace {

std::int64_t requireMilliseconds(double seconds)
{
    const std::optional<std::int64_t> value = CloudTranscriber::milliseconds(seconds);
    if (!value)
        throw TranscriberError(TranscriberError::Kind::noTranscript);
    return *value;
}

void appendParagraphs(const DeepgramResponse::Results::ParagraphsWrapper &wrapper, std::int64_t channel,
                      std::vector<TranscriptSegment> &segments)
{
    for (const auto &paragraph : wrapper.paragraphs) {
        std::string joined;
        for (const auto &sentence : paragraph.sentences) {
            if (&sentence != &paragraph.sentences.front())
                joined += ' ';
            joined += sentence.text;
        }
        std::string text = trimmedWhitespace(joined);
        if (text.empty())
            continue;
        segments.push_back({requireMilliseconds(paragraph.start), requireMilliseconds(paragraph.end), std::move(text),
                            paragraph.speaker, paragraph.sentiment, channel});
    }
}

void appendUtterances(const std::vector<DeepgramResponse::Utterance> &utterances, std::int64_t channel,
                      std::vector<TranscriptSegment> &segments)
{
    for (const auto &utterance : utterances) {
        if (utterance.channel.value_or(0) != channel)
            continue;
        std::string text = trimmedWhitespace(utterance.transcript);
        if (text.empty())
            continue;
        segments.push_back({requireMilliseconds(utterance.start), requireMilliseconds(utterance.end), std::move(text),
                            utterance.speaker, std::nullopt, channel});
    }
}

} // namespace

CloudTranscriber::CloudTranscriber(const AppSettings &settings, const AuthManager &auth)
    : settings_(settings)
    , auth_(auth)
    , log_(log::logger("com.getvesk.transcription", "CloudTranscriber"))
{
}

std::optional<std::int64_t> CloudTranscriber::milliseconds(double seconds)
{
    const double value = std::trunc(seconds * 1000.0);
    if (!std::isfinite(value) || value >= 9223372036854775808.0)
        return std::nullopt;
    return value <= 0 ? 0 : std::int64_t(value);
}

std::vector<TranscriptSegment> CloudTranscriber::parseSegments(const DeepgramResponse &response)
{
    const auto &channels = response.results.channels;
    if (channels.empty())
        throw TranscriberError(TranscriberError::Kind::noTranscript);
    const auto &utterances = response.results.utterances;
    std::vector<TranscriptSegment> segments;
    for (std::size_t index = 0; index < channels.size(); ++index) {
        const auto channel = std::int64_t(index);
        if (channels[index].alternatives.empty())
            continue;
        const auto &alternative = channels[index].alternatives.front();
        if (alternative.paragraphs && !alternative.paragraphs->paragraphs.empty())
            appendParagraphs(*alternative.paragraphs, channel, segments);
        else if (utterances && !utterances->empty())
            appendUtterances(*utterances, channel, segments);
        else if (!alternative.transcript.empty())
            segments.push_back({0, requireMilliseconds(response.metadata.duration), alternative.transcript,
                                std::nullopt, std::nullopt, channel});
    }
    if (segments.empty())
        throw TranscriberError(TranscriberError::Kind::noTranscript);
    std::stable_sort(segments.begin(), segments.end(),
                     [](const TranscriptSegment &a, const TranscriptSegment &b) { return a.startMs < b.startMs; });
    return segments;
}

} // namespace vesk
