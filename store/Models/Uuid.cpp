/*
 * Makes, reads and writes 128-bit identifiers held as 16 bytes in the order of their text. Both
 * spellings come from one formatter, and parse accepts either, so comparison works on bytes and
 * ignores the case of the source.
 */
#include "Models/Uuid.h"

#include <stdexcept>
#include <sys/random.h>

namespace vesk {

Uuid Uuid::random()
{
    Uuid uuid;
    std::size_t filled = 0;
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop asks
    // for the rest until all 16 are there.
    while (filled < uuid.bytes_.size()) {
        const ssize_t got = getrandom(uuid.bytes_.data() + filled, uuid.bytes_.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw std::runtime_error("no random bytes for a new identifier");
        }
        filled += std::size_t(got);
    }
    // The high half of byte 6 is the version and the top two bits of byte 8 the variant: 0xFF
    // becomes 0x4F and 0xBF.
    uuid.bytes_[6] = std::uint8_t((uuid.bytes_[6] & 0x0F) | 0x40);
    uuid.bytes_[8] = std::uint8_t((uuid.bytes_[8] & 0x3F) | 0x80);
    return uuid;
}

std::optional<Uuid> Uuid::parse(std::string_view text)
{
    // 32 digits and 4 hyphens. The fixed length also keeps text[i + 1] below in range, as the last
    // pair sits at 34 and 35.
    if (text.size() != 36)
        return std::nullopt;
    auto hexValue = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    Uuid uuid;
    std::size_t byte = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-')
                return std::nullopt;
            ++i;
            continue;
        }
        const int high = hexValue(text[i]);
        const int low = hexValue(text[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        uuid.bytes_[byte++] = std::uint8_t(high * 16 + low);
        i += 2;
    }
    return uuid;
}

namespace {
std::string format(const std::array<std::uint8_t, 16> &bytes, const char *digits)
{
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Hyphens before these bytes land at text positions 8, 13, 18 and 23, where parse expects
        // them.
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text += '-';
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0F];
    }
    return text;
}
} // namespace

std::string Uuid::lowercase() const
{
    return format(bytes_, "0123456789abcdef");
}

std::string Uuid::uppercase() const
{
    return format(bytes_, "0123456789ABCDEF");
}

} // namespace vesk
