#pragma once

#include <cstdint>
#include <optional>

#include <nlohmann/json_fwd.hpp>

namespace vesk {

/// The usage balance of one kind (dictation or file transcription) as the cloud service last
/// reported it, in whole seconds.
struct KindBalance {
    /// The plan's limit; absent when the service states none.
    std::optional<std::int64_t> limitSeconds;
    std::int64_t usedSeconds = 0;
    /// Absent means no limit.
    std::optional<std::int64_t> remainingSeconds;

    friend bool operator==(const KindBalance &, const KindBalance &) = default;
};

/// The answer of GET /account. Every member may be missing or null; unknown members are
/// ignored. Absent members leave the account's values as they are.
struct AccountStatus {
    struct Limits {
        std::optional<KindBalance> dictation;
        std::optional<KindBalance> file;
    };

    /// "remainingSeconds", else "remaining_seconds"; both must be whole numbers.
    std::optional<std::int64_t> remainingSeconds;
    std::optional<bool> emailVerified;
    std::optional<bool> approved;
    std::optional<Limits> limits;

    /// Throws DecodingError (Models/JsonFields.h) for a member of the wrong type, a top-level
    /// count that is not a whole 64-bit number, or a balance number that is not finite or whose
    /// whole seconds do not fit in 64 bits.
    static AccountStatus decode(const nlohmann::json &json);
};

} // namespace vesk
