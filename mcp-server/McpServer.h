#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "mcp-server/ToolProvider.h"

namespace vesk::mcp {

/// A Model Context Protocol server speaking JSON-RPC 2.0, one message per line: the
/// initialize handshake with protocol-version negotiation, ping, tools/list and tools/call.
/// It serves requests that arrive before the handshake too.
class McpServer {
public:
    struct Identity {
        std::string name;
        std::string version;
    };

    McpServer(Identity identity, ToolProvider &tools);

    /// The longest line read as a message.
    static constexpr std::size_t maximumLineLength = 4 * 1024 * 1024;

    /// Answers one line of input. Nothing comes back for notifications, for responses the
    /// peer sends, and for blank lines.
    std::optional<std::string> handleLine(std::string_view line);
    /// The answer to a line longer than maximumLineLength, which is not read: an Invalid
    /// Request error without an id.
    static std::string answerTooLong();

    /// The protocol versions spoken, newest first.
    static const std::vector<std::string> &supportedProtocolVersions();

private:
    nlohmann::json initialize(const nlohmann::json &params) const;

    Identity identity_;
    ToolProvider &tools_;
};

} // namespace vesk::mcp
