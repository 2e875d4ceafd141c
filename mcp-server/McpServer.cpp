/*
 * Turns one line of JSON-RPC into at most one line of answer. A line is parsed, its envelope is
 * checked, and only a request with a usable id reaches the dispatch on its method; tool listings
 * and calls go on to the provider. The order of the checks decides who gets an answer and under
 * which id. No handshake state is kept, so lines are handled independently of each other.
 */
#include "mcp-server/McpServer.h"

#include <algorithm>

#include "companion/JsonText.h"
#include "Models/BoundedJson.h"
#include "Models/JsonFields.h"

namespace vesk::mcp {
namespace {

namespace ErrorCode {
constexpr int parseError = -32700;
constexpr int invalidRequest = -32600;
constexpr int methodNotFound = -32601;
constexpr int invalidParams = -32602;
} // namespace ErrorCode

std::string errorResponse(const nlohmann::json &id, int code, const std::string &message)
{
    return companion::encodeJson({{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}},
                                 companion::JsonLayout::compact);
}

std::string resultResponse(const nlohmann::json &id, nlohmann::json result)
{
    return companion::encodeJson({{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}},
                                 companion::JsonLayout::compact);
}

// An explicit null id fails here, unlike an absent id, which marks a notification.
bool isValidId(const nlohmann::json &id)
{
    return id.is_string() || id.is_number();
}

} // namespace

// The provider is held by reference and must outlive the server.
McpServer::McpServer(Identity identity, ToolProvider &tools)
    : identity_(std::move(identity))
    , tools_(tools)
{
}

const std::vector<std::string> &McpServer::supportedProtocolVersions()
{
    static const std::vector<std::string> versions = {"2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"};
    return versions;
}

nlohmann::json McpServer::initialize(const nlohmann::json &params) const
{
    // The fallback when the peer names no version, or one not in the list: "2024-10-07" gets
    // "2025-11-25", while "2024-11-05" is agreed to as asked. This relies on the newest version
    // standing first.
    std::string version = supportedProtocolVersions().front();
    if (params.is_object()) {
        const auto requested = params.find("protocolVersion");
        if (requested != params.end() && requested->is_string()) {
            const auto &versions = supportedProtocolVersions();
            if (std::find(versions.begin(), versions.end(), requested->get<std::string>()) != versions.end())
                version = requested->get<std::string>();
        }
    }
    return {{"protocolVersion", version},
            {"capabilities", {{"tools", {{"listChanged", false}}}}},
            {"serverInfo", {{"name", identity_.name}, {"version", identity_.version}}}};
}

std::string McpServer::answerTooLong()
{
    // The id is null because the line was dropped before its id could be parsed.
    return errorResponse(nullptr, ErrorCode::invalidRequest,
                         "Invalid Request: a message may be at most " + std::to_string(maximumLineLength) + " bytes");
}

std::optional<std::string> McpServer::handleLine(std::string_view line)
{
    // White space alone, a carriage return included, is no message.
    if (line.find_first_not_of(" \t\r") == std::string_view::npos)
        return std::nullopt;

    nlohmann::json message;
    try {
        message = parseBoundedJson(line);
    } catch (const DecodingError &) {
        // Not JSON, or nested deeper than any request needs.
        return errorResponse(nullptr, ErrorCode::parseError, "Parse error");
    }
    if (!message.is_object())
        return errorResponse(nullptr, ErrorCode::invalidRequest, "Invalid Request");

    const auto idMember = message.find("id");
    const auto methodMember = message.find("method");
    // Comes before the id check, so a response is ignored even when its id is malformed; answering
    // it could start an exchange of errors.
    if (methodMember == message.end() && idMember != message.end())
        return std::nullopt; // a response from the peer: we never ask anything
    // The malformed id is not echoed; the answer carries null instead.
    if (idMember != message.end() && !isValidId(*idMember))
        return errorResponse(nullptr, ErrorCode::invalidRequest, "Invalid Request");
    const nlohmann::json id = idMember != message.end() ? *idMember : nlohmann::json();
    const auto version = message.find("jsonrpc");
    // The id is known to be usable by now, so the error can carry it: version "1.0" with id 3 is
    // refused under id 3. Without an id even a faulty message gets no answer.
    if (version == message.end() || *version != "2.0" || methodMember == message.end() ||
        !methodMember->is_string())
        return idMember != message.end() ? std::optional(errorResponse(id, ErrorCode::invalidRequest, "Invalid Request"))
                                         : std::nullopt;
    // Has to stand before the dispatch, or a tools/call notification would run its tool.
    if (idMember == message.end())
        return std::nullopt; // notifications get no answer

    const auto method = methodMember->get<std::string>();
    const auto paramsMember = message.find("params");
    // Not copied: a request's parameters may be megabytes of values.
    static const nlohmann::json noParams;
    // Both branches are lvalues, so the reference binds without a temporary. It may point into
    // `message`, which lives until the function returns.
    const nlohmann::json &params = paramsMember != message.end() ? *paramsMember : noParams;

    if (method == "initialize")
        return resultResponse(id, initialize(params));
    if (method == "ping")
        return resultResponse(id, nlohmann::json::object());
    if (method == "tools/list")
        return resultResponse(id, {{"tools", tools_.definitions()}});
    if (method == "tools/call") {
        // The order matters: indexing a constant object by an absent key is undefined, so
        // contains() must come first.
        if (!params.is_object() || !params.contains("name") || !params["name"].is_string())
            return errorResponse(id, ErrorCode::invalidParams, "Invalid params: a tool call needs a name");
        const auto arguments = params.find("arguments");
        // Arguments that are not an object, such as [1], reach the tool as a null pointer, just
        // like absent ones.
        const nlohmann::json *argumentObject =
            arguments != params.end() && arguments->is_object() ? &*arguments : nullptr;
        const auto result = tools_.call(params["name"].get<std::string>(), argumentObject);
        // A tool's failure is still a JSON-RPC result, marked by isError; error codes are kept for
        // faults in the request itself. The extra braces make the content an array holding one
        // object.
        return resultResponse(id, {{"content", {{{"type", "text"}, {"text", result.text}}}},
                                   {"isError", result.isError}});
    }
    return errorResponse(id, ErrorCode::methodNotFound, "Method not found: " + method);
}

} // namespace vesk::mcp
