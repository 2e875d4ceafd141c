/*
 * Reads single fields out of JSON values and throws DecodingError when one lacks the expected
 * form. A lookup first confirms that the container is an object, then yields the member; a
 * converter checks its type before extracting it, so the JSON library's own type errors do not
 * arise. The key passed to a converter serves only the error text.
 */
#include "Models/JsonFields.h"

#include <cmath>

namespace vesk::json_fields {
namespace {

[[noreturn]] void wrongType(std::string_view key, const char *expected)
{
    throw DecodingError("\"" + std::string(key) + "\" is not " + expected);
}

} // namespace

const nlohmann::json &object(const nlohmann::json &json)
{
    if (!json.is_object())
        throw DecodingError("expected a JSON object");
    return json;
}

// The result refers into json, which must outlive it.
const nlohmann::json &required(const nlohmann::json &json, std::string_view key)
{
    const auto &container = object(json);
    const auto found = container.find(key);
    if (found == container.end())
        throw DecodingError("missing key \"" + std::string(key) + "\"");
    return *found;
}

// Gives a pointer into json, or nullptr for a missing key and a JSON null alike.
const nlohmann::json *optional(const nlohmann::json &json, std::string_view key)
{
    const auto &container = object(json);
    const auto found = container.find(key);
    if (found == container.end() || found->is_null())
        return nullptr;
    return &*found;
}

std::int64_t int64(const nlohmann::json &value, std::string_view key)
{
    if (value.is_number_integer()) {
        // A value above INT64_MAX would wrap in the conversion, 18446744073709551615 becoming -1.
        if (value.is_number_unsigned() && value.get<std::uint64_t>() > std::uint64_t(INT64_MAX))
            wrongType(key, "a 64-bit integer");
        return value.get<std::int64_t>();
    }
    if (value.is_number_float()) {
        // A whole number written with a fraction part (100.0) is still that integer.
        const double number = value.get<double>();
        // The upper bound is exclusive because the double nearest to INT64_MAX is 2^63, which no
        // longer fits; -2^63 fits exactly. So 100.0 gives 100, while 100.5 throws.
        if (std::isfinite(number) && std::trunc(number) == number && number >= -9223372036854775808.0 &&
            number < 9223372036854775808.0)
            return std::int64_t(number);
    }
    wrongType(key, "an integer");
}

// Integers are accepted too; beyond 2^53 they may be rounded.
double number(const nlohmann::json &value, std::string_view key)
{
    if (!value.is_number())
        wrongType(key, "a number");
    return value.get<double>();
}

std::string string(const nlohmann::json &value, std::string_view key)
{
    if (!value.is_string())
        wrongType(key, "a string");
    return value.get<std::string>();
}

bool boolean(const nlohmann::json &value, std::string_view key)
{
    if (!value.is_boolean())
        wrongType(key, "a boolean");
    return value.get<bool>();
}

Timestamp date(const nlohmann::json &value, std::string_view key)
{
    // string() has already thrown for any other type, so the get in the message below finds a
    // string.
    const auto parsed = parseIso8601(string(value, key));
    if (!parsed)
        throw DecodingError("\"" + std::string(key) + "\" is not an ISO 8601 date: " + value.get<std::string>());
    return *parsed;
}

Uuid uuid(const nlohmann::json &value, std::string_view key)
{
    const auto parsed = Uuid::parse(string(value, key));
    if (!parsed)
        throw DecodingError("\"" + std::string(key) + "\" is not a UUID: " + value.get<std::string>());
    return *parsed;
}

} // namespace vesk::json_fields
