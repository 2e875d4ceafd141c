/*
 * Parses JSON into a tree that keeps the text's key order, then rebuilds it recursively as a plain
 * nlohmann::json with renamed object keys. The recursion has no depth check of its own: it relies
 * on the bounded parser having refused deeper nesting beforehand.
 */
#include "LegacyLibrary/SnakeCaseKeys.h"

#include <nlohmann/json.hpp>

#include "Models/BoundedJson.h"

namespace vesk {
namespace {

char asciiLower(char c)
{
    // Only ASCII letters change, whatever the locale, so the bytes of multi-byte UTF-8 characters
    // pass through intact.
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

char asciiUpper(char c)
{
    return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

nlohmann::json converted(const nlohmann::ordered_json &value)
{
    if (value.is_object()) {
        auto result = nlohmann::json::object();
        for (const auto &[key, member] : value.items()) {
            const auto name = convertFromSnakeCase(key);
            // Members come in text order, so testing before inserting is what makes the earlier
            // spelling win.
            if (!result.contains(name))
                result[name] = converted(member);
        }
        return result;
    }
    if (value.is_array()) {
        auto result = nlohmann::json::array();
        for (const auto &element : value)
            result.push_back(converted(element));
        return result;
    }
    return nlohmann::json(value);
}

} // namespace

std::string convertFromSnakeCase(std::string_view key)
{
    const auto first = key.find_first_not_of('_');
    if (first == std::string_view::npos)
        return std::string(key);
    const auto last = key.find_last_not_of('_');
    const auto inner = key.substr(first, last - first + 1);
    if (inner.find('_') == std::string_view::npos)
        return std::string(key);

    std::string result(key.substr(0, first));
    bool firstPiece = true;
    std::size_t start = 0;
    while (start <= inner.size()) {
        auto end = inner.find('_', start);
        if (end == std::string_view::npos)
            end = inner.size();
        // For "__a__b__" the inner part "a__b" gives the pieces "a", "" and "b"; the empty one
        // leaves firstPiece alone, and the result is "__aB__".
        const auto piece = inner.substr(start, end - start);
        for (std::size_t i = 0; i < piece.size(); ++i)
            result += !firstPiece && i == 0 ? asciiUpper(piece[i]) : asciiLower(piece[i]);
        if (!piece.empty())
            firstPiece = false;
        start = end + 1;
    }
    result += key.substr(last + 1);
    return result;
}

nlohmann::json parseWithSnakeCaseKeys(std::string_view text)
{
    return converted(parseBoundedOrderedJson(text));
}

} // namespace vesk
