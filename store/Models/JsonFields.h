#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "Models/Timestamp.h"
#include "Models/Uuid.h"

namespace vesk {

/// A JSON value that does not have the form a type needs: a missing key, a value of the
/// wrong type, a date or UUID text that does not parse.
class DecodingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// Strict readers of one field of a JSON object. The required forms throw DecodingError; the
/// optional forms take a missing key or null as absent and throw only for a wrong type.
namespace json_fields {

const nlohmann::json &object(const nlohmann::json &json);
const nlohmann::json &required(const nlohmann::json &json, std::string_view key);
const nlohmann::json *optional(const nlohmann::json &json, std::string_view key);

std::int64_t int64(const nlohmann::json &value, std::string_view key);
double number(const nlohmann::json &value, std::string_view key);
std::string string(const nlohmann::json &value, std::string_view key);
bool boolean(const nlohmann::json &value, std::string_view key);
Timestamp date(const nlohmann::json &value, std::string_view key);
Uuid uuid(const nlohmann::json &value, std::string_view key);

inline std::int64_t requiredInt64(const nlohmann::json &json, std::string_view key)
{
    return int64(required(json, key), key);
}
inline double requiredNumber(const nlohmann::json &json, std::string_view key)
{
    return number(required(json, key), key);
}
inline std::string requiredString(const nlohmann::json &json, std::string_view key)
{
    return string(required(json, key), key);
}
inline bool requiredBool(const nlohmann::json &json, std::string_view key)
{
    return boolean(required(json, key), key);
}
inline Timestamp requiredDate(const nlohmann::json &json, std::string_view key)
{
    return date(required(json, key), key);
}
inline Uuid requiredUuid(const nlohmann::json &json, std::string_view key)
{
    return uuid(required(json, key), key);
}
inline std::optional<std::int64_t> optionalInt64(const nlohmann::json &json, std::string_view key)
{
    const auto *value = optional(json, key);
    return value ? std::optional(int64(*value, key)) : std::nullopt;
}
inline std::optional<std::string> optionalString(const nlohmann::json &json, std::string_view key)
{
    const auto *value = optional(json, key);
    return value ? std::optional(string(*value, key)) : std::nullopt;
}

} // namespace json_fields
} // namespace vesk
