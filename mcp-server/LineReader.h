#pragma once

#include <cstddef>
#include <istream>
#include <optional>
#include <string>

namespace vesk::mcp {

/// Reads the newline-delimited messages of a stream, each ended by a line feed or a carriage
/// return and line feed, holding at most `limit` bytes of any one message (its line ending not
/// counted): the rest of a longer line is read past and dropped, and the line comes back marked
/// too long, so that a peer cannot make the server hold an input of any size.
class LineReader {
public:
    struct Line {
        std::string text; ///< without its line ending; empty when the line was too long
        bool tooLong = false;
    };

    LineReader(std::istream &input, std::size_t limit);

    /// The next line; a last line without a line feed counts. Nothing at the end of the input.
    std::optional<Line> next();

private:
    std::istream &input_;
    std::size_t limit_;
};

} // namespace vesk::mcp
