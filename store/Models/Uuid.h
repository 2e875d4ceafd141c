#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vesk {

/// A 128-bit universally unique identifier. Library item ids are written in lower case in
/// the database and in upper case in folder names.
class Uuid {
public:
    Uuid() = default;

    /// A new random (version 4) identifier.
    static Uuid random();
    /// Reads the canonical hyphenated form (8-4-4-4-12 hexadecimal digits) in either case.
    static std::optional<Uuid> parse(std::string_view text);

    std::string lowercase() const;
    std::string uppercase() const;

    friend bool operator==(const Uuid &, const Uuid &) = default;
    friend auto operator<=>(const Uuid &, const Uuid &) = default;

private:
    std::array<std::uint8_t, 16> bytes_{};
};

} // namespace vesk
