#include "Platform/Media/FragmentedMp4.h"

#include <array>
#include <cstring>
#include <fstream>
#include <system_error>

namespace vesk::media {

namespace {

std::uint64_t bigEndian(const unsigned char *bytes, int count)
{
    std::uint64_t value = 0;
    for (int i = 0; i < count; ++i)
        value = (value << 8) | bytes[i];
    return value;
}

} // namespace

std::uintmax_t completeFragmentsEnd(const std::filesystem::path &path)
{
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    std::ifstream in(path, std::ios::binary);
    if (error || !in)
        return 0;
    std::uintmax_t at = 0;
    std::uintmax_t complete = 0;   // the end of the last box that may end the file
    bool first = true;
    bool movie = false;   // the header of the whole file ("moov") was read
    while (at < size) {
        std::array<unsigned char, 16> header{};
        const std::uintmax_t available = std::min<std::uintmax_t>(16, size - at);
        in.seekg(std::streamoff(at));
        if (available < 8 || !in.read(reinterpret_cast<char *>(header.data()), std::streamsize(available)))
            break;
        std::uint64_t boxSize = bigEndian(header.data(), 4);
        const char *type = reinterpret_cast<const char *>(header.data() + 4);
        if (first && std::memcmp(type, "ftyp", 4) != 0)
            return 0;
        first = false;
        std::uint64_t headerSize = 8;
        if (boxSize == 1) {
            if (available < 16)
                break;
            boxSize = bigEndian(header.data() + 8, 8);
            headerSize = 16;
        } else if (boxSize == 0) {
            boxSize = size - at;   // to the end of the file
        }
        if (boxSize < headerSize)
            break;   // no box is shorter than its header: the rest is unreadable
        const bool isData = std::memcmp(type, "mdat", 4) == 0;
        // A fragment's data may be cut short (its samples play up to the cut); any other box
        // must be whole.
        if (boxSize > size - at && !isData)
            break;
        // A fragment's header only counts with its data's header behind it.
        if (std::memcmp(type, "moof", 4) != 0)
            complete = std::min<std::uintmax_t>(at + boxSize, size);
        movie = movie || std::memcmp(type, "moov", 4) == 0;
        if (boxSize > size - at)
            break;
        at += boxSize;
    }
    // Cut inside the file's own header, nothing in it can be read either way.
    return movie ? complete : 0;
}

bool trimIncompleteFragment(const std::filesystem::path &path)
{
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    const std::uintmax_t end = completeFragmentsEnd(path);
    if (error || end == 0 || end >= size)
        return false;
    std::filesystem::resize_file(path, end, error);
    return !error;
}

} // namespace vesk::media
