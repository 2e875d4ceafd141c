#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace vesk::mcp {

/// What one tool call answers: one text, flagged when it reports an error.
struct ToolResult {
    std::string text;
    bool isError = false;
};

/// The tools a server offers.
class ToolProvider {
public:
    virtual ~ToolProvider() = default;

    /// The tool definitions, in the order they are listed.
    virtual nlohmann::json definitions() const = 0;
    /// Runs the tool `name`. `arguments` is null when the call carries no argument object.
    /// Every outcome, errors included, is a result.
    virtual ToolResult call(const std::string &name, const nlohmann::json *arguments) = 0;
};

} // namespace vesk::mcp
