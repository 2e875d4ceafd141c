#include "Transcription/JobStatusAnswer.h"

#include <istream>
#include <map>
#include <streambuf>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "Models/JsonFields.h"

namespace vesk {
namespace {

using json = nlohmann::json;

/// What becomes of a value, by its place in the answer.
enum class Role {
    skip,      ///< passed over: nothing of it is kept
    keep,      ///< kept, with what is kept inside it
    leaf,      ///< kept as it is when a scalar; a container here is kept empty, as its type
    paragraph, ///< decoded on its own as soon as it is whole, then let go
    utterance,
    transcript, ///< an alternative's whole text, kept aside so that it is never copied
};

const std::string paragraphList = "result.results.channels[].alternatives[].paragraphs.paragraphs";
const std::string utteranceList = "result.results.utterances";

/// The places the status and DeepgramResponse::decode read, as paths of member names with
/// "[]" for the elements of an array. Everything else is skipped.
const std::unordered_map<std::string, Role> &roles()
{
    static const std::unordered_map<std::string, Role> table = [] {
        std::unordered_map<std::string, Role> places{
            {"", Role::keep},
            {"status", Role::leaf},
            {"error", Role::leaf},
            {"result", Role::keep},
            {"result.metadata", Role::keep},
            {"result.metadata.duration", Role::leaf},
            {"result.results", Role::keep},
            {"result.results.channels", Role::keep},
            {"result.results.channels[]", Role::keep},
            {"result.results.channels[].alternatives", Role::keep},
            {"result.results.channels[].alternatives[]", Role::keep},
            {"result.results.channels[].alternatives[].transcript", Role::transcript},
            {"result.results.channels[].alternatives[].paragraphs", Role::keep},
            {paragraphList, Role::keep},
            {paragraphList + "[]", Role::paragraph},
            {paragraphList + "[].sentences", Role::keep},
            {paragraphList + "[].sentences[]", Role::keep},
            {utteranceList, Role::keep},
            {utteranceList + "[]", Role::utterance},
        };
        for (const char *member : {"text", "start", "end"})
            places.emplace(paragraphList + "[].sentences[]." + member, Role::leaf);
        for (const char *member : {"speaker", "start", "end", "sentiment"})
            places.emplace(paragraphList + "[]." + member, Role::leaf);
        for (const char *member : {"speaker", "start", "end", "transcript", "channel"})
            places.emplace(utteranceList + "[]." + member, Role::leaf);
        return places;
    }();
    return table;
}

/// Builds the answer from the parser's events (nlohmann::json's SAX interface): a skeleton of
/// the kept members, the paragraphs and utterances decoded one at a time, and the whole texts
/// set aside.
class Reader {
public:
    bool null() { return value(json(nullptr)); }
    bool boolean(bool flag) { return value(json(flag)); }
    bool number_integer(json::number_integer_t number) { return value(json(number)); }
    bool number_unsigned(json::number_unsigned_t number) { return value(json(number)); }
    bool number_float(json::number_float_t number, const std::string &) { return value(json(number)); }
    bool string(std::string &text) { return value(json(std::move(text))); }
    bool binary(json::binary_t &) { return value(json(nullptr)); }
    bool start_object(std::size_t) { return open(json::object()); }
    bool start_array(std::size_t) { return open(json::array()); }
    bool key(std::string &name)
    {
        if (skipping_ == 0)
            key_ = std::move(name);
        return true;
    }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t position, const std::string &, const json::exception &)
    {
        // The parser's own text quotes the last bytes it read: only the place is told.
        throw DecodingError("the data is not valid JSON at byte " + std::to_string(position));
    }

    JobStatusAnswer answer();

private:
    struct Frame {
        json *node;
        /// The length of the place's path outside this container.
        std::size_t outerPlace;
        Role role;
        /// For an array: how many of its elements have begun.
        std::size_t elements = 0;
    };

    std::string innerPlace() const
    {
        if (frames_.empty())
            return {};
        if (frames_.back().node->is_array())
            return place_ + "[]";
        return place_.empty() ? key_ : place_ + '.' + key_;
    }

    Role roleOf(const std::string &place) const
    {
        const auto found = roles().find(place);
        return found == roles().end() ? Role::skip : found->second;
    }

    /// The element index within every array around the value that begins now.
    std::vector<std::size_t> arrayIndices() const
    {
        std::vector<std::size_t> indices;
        for (const Frame &frame : frames_) {
            if (frame.node->is_array())
                indices.push_back(frame.elements - 1);
        }
        return indices;
    }

    void countElement()
    {
        if (!frames_.empty() && frames_.back().node->is_array())
            ++frames_.back().elements;
    }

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

    bool value(json value)
    {
        if (skipping_ > 0)
            return true;
        if (frames_.empty()) {
            root_ = std::move(value);
            return true;
        }
        countElement();
        const Role role = roleOf(innerPlace());
        if (role == Role::paragraph || role == Role::utterance) {
            decodeUnit(role, value);
        } else if (role == Role::transcript && value.is_string()) {
            // The skeleton keeps an empty text of the right type; the model takes this one.
            const std::vector<std::size_t> at = arrayIndices();
            transcripts_[{at[0], at[1]}] = std::move(value.get_ref<std::string &>());
            insert(json(""));
        } else if (role != Role::skip) {
            insert(std::move(value));
        }
        return true;
    }

    bool open(json container)
    {
        if (skipping_ > 0) {
            ++skipping_;
            return true;
        }
        countElement();
        std::string place = innerPlace();
        const Role role = frames_.empty() ? Role::keep : roleOf(place);
        switch (role) {
        case Role::skip:
            skipping_ = 1;
            break;
        case Role::leaf:
        case Role::transcript:
            insert(std::move(container));
            skipping_ = 1;
            break;
        case Role::keep: {
            json *node = nullptr;
            if (frames_.empty()) {
                root_ = std::move(container);
                node = &root_;
            } else {
                node = insert(std::move(container));
            }
            // A member named twice counts as its last occurrence, as in a parsed document.
            if (place == "result") {
                paragraphs_.clear();
                utterances_.clear();
                transcripts_.clear();
            } else if (place == paragraphList) {
                const std::vector<std::size_t> at = arrayIndices();
                paragraphs_.erase({at[0], at[1]});
            } else if (place == utteranceList) {
                utterances_.clear();
            }
            enter(node, role, std::move(place));
            break;
        }
        case Role::paragraph:
        case Role::utterance:
            unit_ = std::move(container);
            enter(&unit_, role, std::move(place));
            break;
        }
        return true;
    }

    void enter(json *node, Role role, std::string place)
    {
        frames_.push_back({node, place_.size(), role});
        place_ = std::move(place);
    }

    bool close()
    {
        if (skipping_ > 0) {
            --skipping_;
            return true;
        }
        const Frame frame = frames_.back();
        frames_.pop_back();
        place_.resize(frame.outerPlace);
        if (frame.role == Role::paragraph || frame.role == Role::utterance) {
            decodeUnit(frame.role, unit_);
            unit_ = json();
        }
        return true;
    }

    void decodeUnit(Role role, const json &unit)
    {
        if (unitFailure_)
            return;
        try {
            if (role == Role::paragraph) {
                const std::vector<std::size_t> at = arrayIndices();
                paragraphs_[{at[0], at[1]}].push_back(DeepgramResponse::decodeParagraph(unit));
            } else {
                utterances_.push_back(DeepgramResponse::decodeUtterance(unit));
            }
        } catch (const DecodingError &error) {
            unitFailure_ = error.what();
        }
    }

    json root_;
    json unit_;
    std::vector<Frame> frames_;
    std::string place_;
    std::string key_;
    /// How deep inside a container that is passed over the parser is.
    int skipping_ = 0;
    /// The paragraphs of each channel's alternative, by their indices.
    std::map<std::pair<std::size_t, std::size_t>, std::vector<DeepgramResponse::Results::Paragraph>> paragraphs_;
    std::vector<DeepgramResponse::Utterance> utterances_;
    /// The whole text of each channel's alternative, by their indices.
    std::map<std::pair<std::size_t, std::size_t>, std::string> transcripts_;
    std::optional<std::string> unitFailure_;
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
        // The skeleton holds the lists of paragraphs and utterances empty; their elements are
        // decoded already.
        DeepgramResponse response = DeepgramResponse::decode(*result);
        if (unitFailure_)
            throw DecodingError(*unitFailure_);
        auto &channels = response.results.channels;
        const auto alternative = [&channels](std::pair<std::size_t, std::size_t> at) {
            const bool there = at.first < channels.size() && at.second < channels[at.first].alternatives.size();
            return there ? &channels[at.first].alternatives[at.second] : nullptr;
        };
        for (auto &[at, paragraphs] : paragraphs_) {
            if (auto *found = alternative(at); found && found->paragraphs)
                found->paragraphs->paragraphs = std::move(paragraphs);
        }
        for (auto &[at, text] : transcripts_) {
            if (auto *found = alternative(at))
                found->transcript = std::move(text);
        }
        if (response.results.utterances)
            *response.results.utterances = std::move(utterances_);
        answer.result = std::move(response);
    } catch (const DecodingError &error) {
        answer.resultFailure = error.what();
    }
    return answer;
}

/// The file as the parser reads it, ending early at a text (a JSON string) longer than
/// JobStatusAnswer::maximumTextBytes: the parser holds each text twice while it reads it, so
/// one text of the whole answer's size would cost several times that.
class BoundedTexts final : public std::streambuf {
public:
    explicit BoundedTexts(std::FILE *file) : file_(file) {}
    bool textTooLong() const { return textTooLong_; }

protected:
    int_type underflow() override
    {
        if (textTooLong_)
            return traits_type::eof();
        std::size_t length = std::fread(buffer_, 1, sizeof buffer_, file_);
        for (std::size_t index = 0; index < length; ++index) {
            const char c = buffer_[index];
            if (!inText_) {
                inText_ = c == '"';
                textBytes_ = 0;
            } else if (escaped_) {
                escaped_ = false;
            } else if (c == '\\') {
                escaped_ = true;
            } else if (c == '"') {
                inText_ = false;
            }
            if (inText_ && ++textBytes_ > JobStatusAnswer::maximumTextBytes) {
                textTooLong_ = true;
                length = index;
                break;
            }
        }
        if (length == 0)
            return traits_type::eof();
        setg(buffer_, buffer_, buffer_ + length);
        return traits_type::to_int_type(buffer_[0]);
    }

private:
    std::FILE *file_;
    char buffer_[64 * 1024];
    bool inText_ = false;
    bool escaped_ = false;
    std::size_t textBytes_ = 0;
    bool textTooLong_ = false;
};

} // namespace

JobStatusAnswer JobStatusAnswer::read(std::FILE *file)
{
    BoundedTexts texts(file);
    std::istream input(&texts);
    Reader reader;
    try {
        json::sax_parse(input, &reader);
    } catch (const DecodingError &) {
        if (texts.textTooLong())
            throw DecodingError("a text of the data is longer than " + std::to_string(maximumTextBytes) + " bytes");
        throw;
    }
    return reader.answer();
}

} // namespace vesk
