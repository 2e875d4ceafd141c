#include "Transcription/JobStatusAnswer.h"

#include <map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "Models/JsonFields.h"

namespace vesk {
namespace {

using json = nlohmann::json;
using Paragraph = DeepgramResponse::Results::Paragraph;
using Sentence = DeepgramResponse::Results::Sentence;

/// The places of the answer that the status and DeepgramResponse::decode read. A place is
/// reached from its parent by one member name or by being an element of an array; everything
/// at no place is passed over.
enum class Place {
    root,
    leaf, ///< kept as it is when a scalar; a container here is kept empty, as its type
    result,
    metadata,
    results,
    channels,
    channel,
    alternatives,
    alternative,
    transcript, ///< an alternative's whole text, kept aside so that it is never copied
    paragraphsWrapper,
    paragraphList,
    paragraph, ///< decoded on its own as soon as it is whole, then let go
    sentences,
    sentence, ///< decoded on its own, within the paragraph it belongs to
    utterances,
    utterance, ///< decoded on its own
};

bool isUnit(Place place)
{
    return place == Place::paragraph || place == Place::sentence || place == Place::utterance;
}

/// The place of member `name` of an object at `parent`.
std::optional<Place> memberOf(Place parent, const std::string &name)
{
    const auto oneOf = [&name](std::initializer_list<const char *> names) {
        for (const char *candidate : names) {
            if (name == candidate)
                return true;
        }
        return false;
    };
    switch (parent) {
    case Place::root:
        if (name == "result")
            return Place::result;
        return oneOf({"status", "error"}) ? std::optional(Place::leaf) : std::nullopt;
    case Place::result:
        if (name == "metadata")
            return Place::metadata;
        return name == "results" ? std::optional(Place::results) : std::nullopt;
    case Place::metadata:
        return name == "duration" ? std::optional(Place::leaf) : std::nullopt;
    case Place::results:
        if (name == "channels")
            return Place::channels;
        return name == "utterances" ? std::optional(Place::utterances) : std::nullopt;
    case Place::channel:
        return name == "alternatives" ? std::optional(Place::alternatives) : std::nullopt;
    case Place::alternative:
        if (name == "transcript")
            return Place::transcript;
        return name == "paragraphs" ? std::optional(Place::paragraphsWrapper) : std::nullopt;
    case Place::paragraphsWrapper:
        return name == "paragraphs" ? std::optional(Place::paragraphList) : std::nullopt;
    case Place::paragraph:
        if (name == "sentences")
            return Place::sentences;
        return oneOf({"speaker", "start", "end", "sentiment"}) ? std::optional(Place::leaf) : std::nullopt;
    case Place::sentence:
        return oneOf({"text", "start", "end"}) ? std::optional(Place::leaf) : std::nullopt;
    case Place::utterance:
        return oneOf({"speaker", "start", "end", "transcript", "channel"}) ? std::optional(Place::leaf)
                                                                            : std::nullopt;
    default:
        return std::nullopt;
    }
}

/// The place of the elements of an array at `parent`.
std::optional<Place> elementOf(Place parent)
{
    switch (parent) {
    case Place::channels:
        return Place::channel;
    case Place::alternatives:
        return Place::alternative;
    case Place::paragraphList:
        return Place::paragraph;
    case Place::sentences:
        return Place::sentence;
    case Place::utterances:
        return Place::utterance;
    default:
        return std::nullopt;
    }
}

/// Builds the answer from the reading's events: a skeleton of the kept members (with the lists
/// of paragraphs and utterances empty, and the whole texts empty), the decoded paragraphs and
/// utterances, and the whole texts set aside. A value that begins at a kept place replaces
/// what was kept at and beneath that place, as a member named again does in a parsed document.
class Reader final : public JsonEvents {
public:
    void null() override { scalar(json(nullptr)); }
    void boolean(bool value) override { scalar(json(value)); }
    void integer(std::int64_t value) override { scalar(json(value)); }
    void unsignedInteger(std::uint64_t value) override { scalar(json(value)); }
    void floating(double value) override { scalar(json(value)); }
    void string(std::string &text) override { scalar(json(std::move(text))); }
    void startObject() override { open(json::object()); }
    void startArray() override { open(json::array()); }
    void key(std::string &name) override
    {
        if (skipping_ == 0)
            key_ = std::move(name);
    }
    void endObject() override { close(); }
    void endArray() override { close(); }

    JobStatusAnswer answer();

private:
    struct Frame {
        Place place;
        /// Where its members or elements are kept; for a list of units, an empty array that
        /// only tells its type.
        json *node;
        /// For an array: how many of its elements have begun.
        std::size_t elements = 0;
    };

    /// An alternative's kept parts, by its channel's and its own index: only those with text
    /// or paragraphs are here.
    struct AlternativeParts {
        std::optional<std::string> transcript;
        std::vector<Paragraph> paragraphs;
        std::optional<std::string> paragraphFailure;
    };
    using AlternativeIndex = std::pair<std::size_t, std::size_t>;

    /// The place of the value that begins now; counts it as an element of its array.
    std::optional<Place> placeOfNext()
    {
        Frame &parent = frames_.back();
        if (parent.node->is_array()) {
            ++parent.elements;
            return elementOf(parent.place);
        }
        return memberOf(parent.place, key_);
    }

    /// The index of the array element at `place` that the reading is in.
    std::size_t indexIn(Place arrayPlace) const
    {
        for (const Frame &frame : frames_) {
            if (frame.place == arrayPlace && frame.node->is_array())
                return frame.elements - 1;
        }
        return 0;
    }
    AlternativeIndex alternativeIndex() const { return {indexIn(Place::channels), indexIn(Place::alternatives)}; }

    /// Sets `value` in the container the reading is in.
    json *insert(json value)
    {
        json &parent = *frames_.back().node;
        if (parent.is_array()) {
            parent.push_back(std::move(value));
            return &parent.back();
        }
        json &member = parent[key_];
        member = std::move(value);
        return &member;
    }

    /// A value begins at `place`: it is counted, and what was kept at the place before is let go.
    void begin(Place place)
    {
        switch (place) {
        case Place::result:
        case Place::results:
            alternatives_.clear();
            utterances_.clear();
            utteranceFailure_.reset();
            break;
        case Place::channels:
            alternatives_.clear();
            break;
        case Place::channel:
            if (++channelsRead_ > JobStatusAnswer::maximumChannels)
                throw JsonTooLarge("the result holds more than " + std::to_string(JobStatusAnswer::maximumChannels)
                                   + " channels");
            break;
        case Place::alternatives: {
            const std::size_t channel = indexIn(Place::channels);
            alternatives_.erase(alternatives_.lower_bound({channel, 0}), alternatives_.lower_bound({channel + 1, 0}));
            break;
        }
        case Place::alternative:
            if (++alternativesRead_ > JobStatusAnswer::maximumAlternatives)
                throw JsonTooLarge("the result holds more than "
                                   + std::to_string(JobStatusAnswer::maximumAlternatives) + " alternatives");
            break;
        case Place::transcript:
            if (const auto found = alternatives_.find(alternativeIndex()); found != alternatives_.end())
                found->second.transcript.reset();
            break;
        case Place::paragraphsWrapper:
        case Place::paragraphList:
            if (const auto found = alternatives_.find(alternativeIndex()); found != alternatives_.end()) {
                found->second.paragraphs.clear();
                found->second.paragraphFailure.reset();
            }
            break;
        case Place::utterances:
            utterances_.clear();
            utteranceFailure_.reset();
            break;
        case Place::paragraph:
        case Place::sentences:
            sentences_.clear();
            sentenceFailure_.reset();
            break;
        default:
            break;
        }
    }

    void scalar(json value)
    {
        if (skipping_ > 0)
            return;
        if (frames_.empty()) {
            root_ = std::move(value);
            return;
        }
        const std::optional<Place> place = placeOfNext();
        if (!place)
            return;
        begin(*place);
        if (isUnit(*place)) {
            decodeUnit(*place, value);
        } else if (*place == Place::transcript && value.is_string()) {
            // The skeleton keeps an empty text of the right type; the model takes this one.
            if (!value.get_ref<const std::string &>().empty())
                alternatives_[alternativeIndex()].transcript = std::move(value.get_ref<std::string &>());
            insert(json(""));
        } else {
            insert(std::move(value));
        }
    }

    void open(json container)
    {
        if (skipping_ > 0) {
            ++skipping_;
            return;
        }
        if (frames_.empty()) {
            root_ = std::move(container);
            frames_.push_back({Place::root, &root_});
            return;
        }
        const std::optional<Place> place = placeOfNext();
        if (!place) {
            skipping_ = 1;
            return;
        }
        begin(*place);
        if (*place == Place::leaf || *place == Place::transcript) {
            insert(std::move(container));
            skipping_ = 1;
        } else if (*place == Place::sentence) {
            sentence_ = std::move(container);
            frames_.push_back({*place, &sentence_});
        } else if (isUnit(*place)) {
            unit_ = std::move(container);
            frames_.push_back({*place, &unit_});
        } else {
            frames_.push_back({*place, insert(std::move(container))});
        }
    }

    void close()
    {
        if (skipping_ > 0) {
            --skipping_;
            return;
        }
        const Place place = frames_.back().place;
        frames_.pop_back();
        if (place == Place::sentence) {
            decodeUnit(place, sentence_);
            sentence_ = json();
        } else if (isUnit(place)) {
            decodeUnit(place, unit_);
            unit_ = json();
        }
    }

    void decodeUnit(Place place, const json &unit)
    {
        if (place == Place::sentence) {
            if (sentenceFailure_)
                return;
            try {
                sentences_.push_back(DeepgramResponse::decodeSentence(unit));
            } catch (const DecodingError &error) {
                sentenceFailure_ = error.what();
                sentences_ = {};
            }
        } else if (place == Place::paragraph) {
            AlternativeParts &parts = alternatives_[alternativeIndex()];
            if (parts.paragraphFailure)
                return;
            try {
                // The unit holds its sentence list empty; its sentences are decoded already.
                Paragraph paragraph = DeepgramResponse::decodeParagraph(unit);
                if (sentenceFailure_)
                    throw DecodingError(*sentenceFailure_);
                paragraph.sentences = std::exchange(sentences_, {});
                parts.paragraphs.push_back(std::move(paragraph));
            } catch (const DecodingError &error) {
                parts.paragraphFailure = error.what();
                parts.paragraphs = {};
            }
        } else {
            if (utteranceFailure_)
                return;
            try {
                utterances_.push_back(DeepgramResponse::decodeUtterance(unit));
            } catch (const DecodingError &error) {
                utteranceFailure_ = error.what();
                utterances_ = {};
            }
        }
    }

    json root_;
    /// The paragraph or utterance being read, and the sentence within a paragraph.
    json unit_;
    json sentence_;
    std::vector<Frame> frames_;
    std::string key_;
    /// How deep inside a container that is passed over the reading is.
    int skipping_ = 0;
    std::size_t channelsRead_ = 0;
    std::size_t alternativesRead_ = 0;
    std::map<AlternativeIndex, AlternativeParts> alternatives_;
    std::vector<DeepgramResponse::Utterance> utterances_;
    std::optional<std::string> utteranceFailure_;
    /// The sentences of the paragraph being read.
    std::vector<Sentence> sentences_;
    std::optional<std::string> sentenceFailure_;
};

JobStatusAnswer Reader::answer()
{
    if (!root_.is_object())
        throw DecodingError("expected a JSON object");
    JobStatusAnswer answer;
    if (const auto status = root_.find("status"); status != root_.end() && status->is_string())
        answer.status = status->get<std::string>();
    if (const auto error = root_.find("error"); error != root_.end() && error->is_string())
        answer.error = error->get<std::string>();
    const auto result = root_.find("result");
    if (result == root_.end() || !result->is_object())
        return answer;
    answer.hasResult = true;
    try {
        // Whatever was kept aside belongs to the value that stands last at its place: a list
        // that failed to decode fails the result as it would in the whole document.
        DeepgramResponse response = DeepgramResponse::decode(*result);
        if (utteranceFailure_)
            throw DecodingError(*utteranceFailure_);
        auto &channels = response.results.channels;
        for (auto &[at, parts] : alternatives_) {
            if (parts.paragraphFailure)
                throw DecodingError(*parts.paragraphFailure);
            const bool there = at.first < channels.size() && at.second < channels[at.first].alternatives.size();
            if (!there)
                continue;
            auto &alternative = channels[at.first].alternatives[at.second];
            if (alternative.paragraphs)
                alternative.paragraphs->paragraphs = std::move(parts.paragraphs);
            if (parts.transcript)
                alternative.transcript = std::move(*parts.transcript);
        }
        if (response.results.utterances)
            *response.results.utterances = std::move(utterances_);
        answer.result = std::move(response);
    } catch (const DecodingError &error) {
        answer.resultFailure = error.what();
    }
    return answer;
}

} // namespace

JobStatusAnswer JobStatusAnswer::read(std::FILE *file)
{
    Reader reader;
    readBoundedJson(file, reader);
    return reader.answer();
}

} // namespace vesk
