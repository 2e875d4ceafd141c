#include "Models/BoundedJson.h"

#include <cctype>
#include <istream>
#include <optional>
#include <streambuf>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace vesk {
namespace {

using nlohmann::json;

/// Turns the parser's events (nlohmann::json's SAX interface) into JsonEvents, keeping the
/// depth within maxJsonDepth.
class BoundedSax {
public:
    explicit BoundedSax(JsonEvents &events) : events_(events) {}

    bool null()
    {
        events_.null();
        return true;
    }
    bool boolean(bool value)
    {
        events_.boolean(value);
        return true;
    }
    bool number_integer(json::number_integer_t value)
    {
        events_.integer(value);
        return true;
    }
    bool number_unsigned(json::number_unsigned_t value)
    {
        events_.unsignedInteger(value);
        return true;
    }
    bool number_float(json::number_float_t value, const std::string &)
    {
        events_.floating(value);
        return true;
    }
    bool string(std::string &text)
    {
        events_.string(text);
        return true;
    }
    bool binary(json::binary_t &) { throw DecodingError("the data is not valid JSON"); }
    bool start_object(std::size_t)
    {
        enter();
        events_.startObject();
        return true;
    }
    bool key(std::string &name)
    {
        events_.key(name);
        return true;
    }
    bool end_object()
    {
        --depth_;
        events_.endObject();
        return true;
    }
    bool start_array(std::size_t)
    {
        enter();
        events_.startArray();
        return true;
    }
    bool end_array()
    {
        --depth_;
        events_.endArray();
        return true;
    }
    bool parse_error(std::size_t position, const std::string &, const json::exception &)
    {
        // The parser's own text quotes what it read last, which may be anything the peer sent:
        // only the place is told.
        throw DecodingError("the data is not valid JSON at byte " + std::to_string(position));
    }

private:
    void enter()
    {
        if (++depth_ > maxJsonDepth)
            throw DecodingError("the data nests deeper than " + std::to_string(maxJsonDepth) + " levels");
    }

    JsonEvents &events_;
    int depth_ = 0;
};

/// Builds the value as nlohmann::json's own parser does, in time linear in the text: each
/// member and element is put in place once, and an object of the text's order finds a member
/// named again through an index of its own, kept only while the object is open.
template <typename Json>
class ValueBuilder final : public JsonEvents {
public:
    Json take() { return std::move(root_); }

    void null() override { put(Json(nullptr)); }
    void boolean(bool value) override { put(Json(value)); }
    void integer(std::int64_t value) override { put(Json(value)); }
    void unsignedInteger(std::uint64_t value) override { put(Json(value)); }
    void floating(double value) override { put(Json(value)); }
    void string(std::string &text) override { put(Json(std::move(text))); }
    void startObject() override
    {
        open_.push_back(put(Json(nlohmann::detail::value_t::object)));
        if constexpr (ordered)
            places_.emplace_back();
    }
    void startArray() override
    {
        open_.push_back(put(Json(nlohmann::detail::value_t::array)));
        if constexpr (ordered)
            places_.emplace_back();
    }
    void key(std::string &name) override { key_ = std::move(name); }
    void endObject() override { close(); }
    void endArray() override { close(); }

private:
    using Object = typename Json::object_t;
    static constexpr bool ordered = !std::is_same_v<Object, typename json::object_t>;

    Json *put(Json value)
    {
        if (open_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        Json &parent = *open_.back();
        if (parent.is_array()) {
            auto &array = parent.template get_ref<typename Json::array_t &>();
            array.push_back(std::move(value));
            return &array.back();
        }
        auto &object = parent.template get_ref<Object &>();
        if constexpr (ordered) {
            // ordered_map looks a name up by walking all its members: the index stands in.
            auto &members = static_cast<std::vector<typename Object::value_type> &>(object);
            const auto [place, added] = places_.back().try_emplace(key_, members.size());
            if (!added) {
                members[place->second].second = std::move(value);
                return &members[place->second].second;
            }
            members.emplace_back(std::move(key_), std::move(value));
            return &members.back().second;
        } else {
            Json &member = object[std::move(key_)];
            member = std::move(value);
            return &member;
        }
    }

    void close()
    {
        open_.pop_back();
        if constexpr (ordered)
            places_.pop_back();
    }

    Json root_;
    /// The arrays and objects being read, outermost first.
    std::vector<Json *> open_;
    /// For each of them, when the order is kept: where each member's name stands in it.
    std::vector<std::unordered_map<std::string, std::size_t>> places_;
    std::string key_;
};

template <typename Json>
Json parseBounded(std::string_view text)
{
    if (text.size() > maxJsonBytes)
        throw JsonTooLarge("the data is longer than " + std::to_string(maxJsonBytes) + " bytes");
    ValueBuilder<Json> builder;
    BoundedSax sax(builder);
    try {
        json::sax_parse(text.begin(), text.end(), &sax);
    } catch (const json::exception &) {
        throw DecodingError("the data is not valid JSON");
    }
    return builder.take();
}

/// The file as the parser reads it, ending early at a text (a JSON string) longer than
/// maxJsonTextBytes or a run outside texts longer than maxJsonRunBytes: the parser holds
/// each text twice while it reads it, and everything since the last text or number began.
class BoundedStream final : public std::streambuf {
public:
    explicit BoundedStream(std::FILE *file) : file_(file) {}
    /// Why the stream ended early, if it did.
    const std::optional<std::string> &cut() const { return cut_; }

protected:
    int_type underflow() override
    {
        if (cut_)
            return traits_type::eof();
        std::size_t length = std::fread(buffer_, 1, sizeof buffer_, file_);
        for (std::size_t index = 0; index < length; ++index) {
            if (!admit(buffer_[index])) {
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
    /// Follows `c`; false when it goes beyond a bound.
    bool admit(char c)
    {
        if (!inText_) {
            inText_ = c == '"';
            textBytes_ = inText_ ? 1 : 0;
            // The parser lets go of what it holds where a text or a number begins, and only
            // there: a literal or a number's own digits add to the run.
            const bool digit = std::isdigit(static_cast<unsigned char>(c)) != 0;
            const bool numberStarts = !inNumber_ && (digit || c == '-');
            inNumber_ = numberStarts
                || (inNumber_ && (digit || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-'));
            runBytes_ = inText_ ? 0 : numberStarts ? 1 : runBytes_ + 1;
            if (runBytes_ > maxJsonRunBytes) {
                cut_ = "the data holds more than " + std::to_string(maxJsonRunBytes)
                    + " bytes outside its texts in a row";
                return false;
            }
            return true;
        }
        if (escaped_)
            escaped_ = false;
        else if (c == '\\')
            escaped_ = true;
        else if (c == '"')
            inText_ = false;
        if (inText_ && ++textBytes_ > maxJsonTextBytes) {
            cut_ = "a text of the data is longer than " + std::to_string(maxJsonTextBytes) + " bytes";
            return false;
        }
        return true;
    }

    std::FILE *file_;
    char buffer_[64 * 1024];
    bool inText_ = false;
    bool escaped_ = false;
    std::size_t textBytes_ = 0;
    bool inNumber_ = false;
    std::size_t runBytes_ = 0;
    std::optional<std::string> cut_;
};

} // namespace

nlohmann::json parseBoundedJson(std::string_view text)
{
    return parseBounded<nlohmann::json>(text);
}

nlohmann::ordered_json parseBoundedOrderedJson(std::string_view text)
{
    return parseBounded<nlohmann::ordered_json>(text);
}

void readBoundedJson(std::FILE *file, JsonEvents &events)
{
    BoundedStream stream(file);
    std::istream input(&stream);
    BoundedSax sax(events);
    try {
        json::sax_parse(input, &sax);
    } catch (const json::exception &) {
        throw DecodingError("the data is not valid JSON");
    } catch (const JsonTooLarge &) {
        throw;
    } catch (const DecodingError &) {
        if (stream.cut())
            throw JsonTooLarge(*stream.cut());
        throw;
    }
}

} // namespace vesk
