/*
 * Splits a stream into lines one byte at a time, taking them straight from the stream buffer.
 * Bytes kept by the loop and by the end of input pass through one lambda, which enforces the
 * limit.
 */
#include "mcp-server/LineReader.h"

#include <algorithm>

namespace vesk::mcp {

LineReader::LineReader(std::istream &input, std::size_t limit)
    : input_(input)
    , limit_(limit)
{
}

std::optional<LineReader::Line> LineReader::next()
{
    std::streambuf *buffer = input_.rdbuf();
    Line line;
    const auto append = [&](char c) {
        if (line.tooLong)
            return;
        if (line.text.size() == limit_) {
            line.tooLong = true;
            // Swapping with a temporary frees the memory at once, where clear() would keep the
            // capacity.
            std::string().swap(line.text);
            return;
        }
        // Grown by doubling, but never past the limit.
        if (line.text.size() == line.text.capacity())
            line.text.reserve(std::min(limit_, std::max<std::size_t>(2 * line.text.capacity(), 256)));
        line.text.push_back(c);
    };
    bool read = false;
    bool carriageReturn = false;   // held back: part of the line ending when a line feed follows
    for (int c = buffer->sbumpc(); c != std::char_traits<char>::eof(); c = buffer->sbumpc()) {
        read = true;
        if (c == '\n')
            return line;
        // The held carriage return proved to be content, so now it counts towards the limit.
        if (carriageReturn)
            append('\r');
        carriageReturn = c == '\r';
        if (!carriageReturn)
            append(char(c));
    }
    if (!read)
        return std::nullopt;
    if (carriageReturn)
        append('\r');
    return line;
}

} // namespace vesk::mcp
