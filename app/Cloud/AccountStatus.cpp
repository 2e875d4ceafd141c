/*
 * Turns the JSON body of the account answer into an AccountStatus. Top-level counts must be whole
 * numbers, while balance figures may carry fractions, which are dropped.
 */
#include "Cloud/AccountStatus.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "Models/JsonFields.h"

namespace vesk {
namespace {

using namespace json_fields;

std::optional<std::int64_t> wholeSeconds(const nlohmann::json &json, std::string_view key)
{
    const nlohmann::json *value = optional(json, key);
    if (!value)
        return std::nullopt;
    // Cut toward zero: 90.7 becomes 90 and -3.9 becomes -3.
    const double seconds = std::trunc(number(*value, key));
    // 2^63 is exact as a double but the largest int64 is not, so the upper bound is exclusive;
    // converting a value outside the range would be undefined behaviour.
    if (!std::isfinite(seconds) || seconds < -9223372036854775808.0 || seconds >= 9223372036854775808.0)
        throw DecodingError("\"" + std::string(key) + "\" is out of range");
    return std::int64_t(seconds);
}

std::optional<KindBalance> decodeBalance(const nlohmann::json &limits, std::string_view key)
{
    const nlohmann::json *body = optional(limits, key);
    if (!body)
        return std::nullopt;
    object(*body);
    return KindBalance{wholeSeconds(*body, "limitSeconds"), wholeSeconds(*body, "usedSeconds").value_or(0),
                       wholeSeconds(*body, "remainingSeconds")};
}

std::optional<bool> optionalBool(const nlohmann::json &json, std::string_view key)
{
    const nlohmann::json *value = optional(json, key);
    return value ? std::optional(boolean(*value, key)) : std::nullopt;
}

} // namespace

AccountStatus AccountStatus::decode(const nlohmann::json &json)
{
    AccountStatus status;
    // Both spellings are decoded before one is chosen, so a malformed "remaining_seconds" throws
    // even beside a good "remainingSeconds".
    const std::optional<std::int64_t> camel = optionalInt64(json, "remainingSeconds");
    const std::optional<std::int64_t> snake = optionalInt64(json, "remaining_seconds");
    status.remainingSeconds = camel ? camel : snake;
    status.emailVerified = optionalBool(json, "emailVerified");
    status.approved = optionalBool(json, "approved");
    if (const nlohmann::json *limits = optional(json, "limits")) {
        object(*limits);
        // A kind missing from a present "limits" stays empty here, which later clears that
        // balance.
        status.limits = Limits{decodeBalance(*limits, "dictation"), decodeBalance(*limits, "file")};
    }
    return status;
}

} // namespace vesk
