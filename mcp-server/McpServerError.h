#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "companion/TypedText.h"

namespace vesk::mcp {

/// A tool call's own failure; what() is the text the agent is shown. Failures to reach the
/// library or an item are companion::LibraryError.
class McpServerError : public std::runtime_error {
public:
    static McpServerError badTimeCutoff(std::string_view field, std::string_view value)
    {
        return McpServerError("Invalid '" + std::string(field) + "' value '" + companion::typedText(value) +
                              "'. Use a relative format (24h, 7d, 2w) or ISO 8601 (2026-05-22, "
                              "2026-05-22T11:05:07Z).");
    }
    static McpServerError badKind(std::string_view value)
    {
        return McpServerError("Invalid 'kind' value '" + companion::typedText(value) +
                              "'. Use one of: recording, dictation, import.");
    }
    static McpServerError badQuery(std::string_view message)
    {
        return McpServerError("Invalid FTS query: " + std::string(message));
    }

private:
    using std::runtime_error::runtime_error;
};

} // namespace vesk::mcp
