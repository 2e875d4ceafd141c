#include "Platform/Media/FragmentedMp4.h"

#include <array>
#include <cstring>
#include <fstream>
#include <system_error>

#include "Platform/Media/MediaDuration.h"

namespace vesk::media {

namespace {

std::uint64_t bigEndian(const unsigned char *bytes, int count)
{
    std::uint64_t value = 0;
    for (int i = 0; i < count; ++i)
        value = (value << 8) | bytes[i];
    return value;
}

constexpr std::uintmax_t boxHeaderSize = 8;

} // namespace

FragmentsEnd completeFragmentsEnd(const std::filesystem::path &path)
{
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    std::ifstream in(path, std::ios::binary);
    if (error || !in)
        return {};
    std::uintmax_t at = 0;
    FragmentsEnd end;   // `complete`: the end of the last box that may end the file
    bool movie = false;   // the header of the whole file ("moov") was read
    bool fragmentOpen = false;   // a fragment's header was read, its data's not yet
    std::uintmax_t fragmentAt = 0;
    while (at < size) {
        // Every size below is compared with what is left of the file, never added to a place.
        const std::uintmax_t left = size - at;
        if (left < boxHeaderSize) {
            end.brokenFragment = true;
            break;
        }
        std::array<unsigned char, 16> header{};
        const std::uintmax_t available = std::min<std::uintmax_t>(header.size(), left);
        in.seekg(std::streamoff(at));
        if (!in.read(reinterpret_cast<char *>(header.data()), std::streamsize(available)))
            return {};
        std::uint64_t boxSize = bigEndian(header.data(), 4);
        const char *type = reinterpret_cast<const char *>(header.data() + 4);
        if (at == 0 && std::memcmp(type, "ftyp", 4) != 0)
            return {};
        const bool isFragment = std::memcmp(type, "moof", 4) == 0;
        const bool isData = std::memcmp(type, "mdat", 4) == 0;
        std::uint64_t headerSize = boxHeaderSize;
        if (boxSize == 1) {
            headerSize = 16;
            if (available < headerSize) {
                end.brokenFragment = isFragment || isData;
                break;
            }
            boxSize = bigEndian(header.data() + 8, 8);
        } else if (boxSize == 0) {
            boxSize = left;   // to the end of the file
        }
        if (boxSize < headerSize) {
            end.brokenFragment = isFragment;
            break;   // no box is shorter than its header: the rest is unreadable
        }
        if (boxSize > left) {
            // A fragment's data may be cut short: its samples play up to the cut. Any other
            // box must be whole.
            if (isData)
                end.complete = size;
            else
                end.brokenFragment = isFragment;
            break;
        }
        movie = movie || std::memcmp(type, "moov", 4) == 0;
        // A fragment's header only counts with its data's header behind it.
        if (isFragment) {
            fragmentOpen = true;
            fragmentAt = at;
        } else {
            fragmentOpen = false;
            end.complete = at + boxSize;
        }
        at += boxSize;
    }
    if (fragmentOpen && end.complete == fragmentAt)
        end.brokenFragment = true;
    // Cut inside the file's own header, nothing in it can be read either way.
    if (!movie)
        return {};
    if (end.complete == size)
        end.brokenFragment = false;
    return end;
}

std::optional<std::uintmax_t> trimIncompleteFragment(const std::filesystem::path &path)
{
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    const FragmentsEnd end = completeFragmentsEnd(path);
    if (error || end.complete == 0 || end.complete >= size)
        return std::nullopt;
    // Measured before anything is cut: the file as it is, and its part that would stay.
    const std::int64_t before = playableMs(path, size);
    const std::int64_t after = playableMs(path, end.complete);
    const bool keepsEverything = after >= before && (end.brokenFragment || after > before);
    if (!keepsEverything)
        return std::nullopt;
    std::filesystem::resize_file(path, end.complete, error);
    if (error)
        return std::nullopt;
    return end.complete;
}

} // namespace vesk::media
