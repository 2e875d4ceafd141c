/*
 * Feeds raw lines to the server and inspects the parsed answers, with a small tool provider in
 * place of the library. The provider records the names it is called with, so the tests can tell
 * whether a message reached a tool as well as what came back. The cases cover version negotiation,
 * echoed ids, error codes, messages that must stay unanswered, and the passing on of arguments.
 */
#include "mcp-server/McpServer.h"

#include <gtest/gtest.h>

namespace vesk::mcp {
namespace {

// Returns its arguments as text, which shows exactly what the server handed over, and reports an
// error for a name other than echo, so both values of isError can be produced without a real
// failure.
class EchoTools final : public ToolProvider {
public:
    nlohmann::json definitions() const override
    {
        return nlohmann::json::array({{{"name", "echo"}, {"inputSchema", {{"type", "object"}}}}});
    }
    ToolResult call(const std::string &name, const nlohmann::json *arguments) override
    {
        calls.push_back(name);
        return {arguments ? arguments->dump() : "no arguments", name != "echo"};
    }
    std::vector<std::string> calls;
};

class McpServerTest : public ::testing::Test {
protected:
    // A missing answer becomes a null JSON value. Tests that expect silence call handleLine
    // directly, which keeps the two apart.
    nlohmann::json answer(std::string_view line)
    {
        const auto text = server.handleLine(line);
        if (!text)
            return nullptr;
        EXPECT_EQ(text->find('\n'), std::string::npos) << "one message per line";
        return nlohmann::json::parse(*text);
    }

    // Declared before the server, which keeps a reference to it.
    EchoTools tools;
    McpServer server{{"vesk", "0.1.0"}, tools};
};

TEST_F(McpServerTest, InitializeAgreesOnAVersionWeSpeak)
{
    // The first four versions are spoken and come back unchanged. An older and a newer unknown one
    // both get the newest version spoken, not an error.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"2025-11-25", "2025-11-25"}, {"2025-06-18", "2025-06-18"}, {"2025-03-26", "2025-03-26"},
        {"2024-11-05", "2024-11-05"}, {"2024-10-07", "2025-11-25"}, {"2099-01-01", "2025-11-25"},
    };
    for (const auto &[requested, agreed] : cases) {
        const auto response = answer(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":")" +
                                     requested + R"(","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})");
        EXPECT_EQ(response["result"]["protocolVersion"], agreed) << requested;
        EXPECT_EQ(response["result"]["serverInfo"], (nlohmann::json{{"name", "vesk"}, {"version", "0.1.0"}}));
        EXPECT_EQ(response["result"]["capabilities"], (nlohmann::json{{"tools", {{"listChanged", false}}}}));
    }
    EXPECT_EQ(answer(R"({"jsonrpc":"2.0","id":1,"method":"initialize"})")["result"]["protocolVersion"], "2025-11-25");
}

TEST_F(McpServerTest, AnswersEchoTheIdWithItsOwnType)
{
    EXPECT_EQ(answer(R"({"jsonrpc":"2.0","id":"abc","method":"ping"})")["id"], "abc");
    EXPECT_EQ(answer(R"({"jsonrpc":"2.0","id":7,"method":"ping"})")["id"], 7);
    // Needed besides the comparison above, because JSON numbers compare by value and 7.0 would
    // equal 7.
    EXPECT_TRUE(answer(R"({"jsonrpc":"2.0","id":7,"method":"ping"})")["id"].is_number_integer());
    EXPECT_EQ(answer(R"({"jsonrpc":"2.0","id":"7","method":"ping"})")["id"], "7");
    EXPECT_EQ(answer(R"({"jsonrpc":"2.0","id":7,"method":"ping"})")["result"], nlohmann::json::object());
}

TEST_F(McpServerTest, ProtocolErrors)
{
    struct Case {
        std::string line;
        nlohmann::json id;
        int code;
    };
    // The id is null where the line could not be parsed, is not an object or has an unusable id;
    // otherwise the request's own id is expected, as a number or a string. The \xff\xfe row shows
    // that invalid UTF-8 is a parse error too, even inside a member that is never used.
    const std::vector<Case> cases = {
        {"not json", nullptr, -32700},
        {R"({"jsonrpc":"2.0","id":1,"method":)", nullptr, -32700},
        {"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\",\"x\":\"\xff\xfe\"}", nullptr, -32700},
        {"[1,2]", nullptr, -32600},
        {"42", nullptr, -32600},
        {R"({"jsonrpc":"2.0","id":{"a":1},"method":"ping"})", nullptr, -32600},
        {R"({"jsonrpc":"1.0","id":3,"method":"ping"})", 3, -32600},
        {R"({"jsonrpc":"2.0","id":"s-1","method":"resources/list"})", "s-1", -32601},
        {R"({"jsonrpc":"2.0","id":4,"method":"prompts/list","params":{}})", 4, -32601},
        {R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{}})", 5, -32602},
        {R"({"jsonrpc":"2.0","id":6,"method":"tools/call","params":{"name":7}})", 6, -32602},
        // A million levels in two megabytes: refused, not copied until the stack runs out.
        {R"({"jsonrpc":"2.0","id":8,"method":"tools/call","params":)" + std::string(1'000'000, '[') +
             std::string(1'000'000, ']') + "}",
         nullptr, -32700},
    };
    for (const auto &c : cases) {
        const auto response = answer(c.line);
        // Keeps a failure message readable, as the longest line has about two million characters.
        const auto shown = c.line.substr(0, 80);
        EXPECT_EQ(response["jsonrpc"], "2.0") << shown;
        EXPECT_EQ(response["id"], c.id) << shown;
        EXPECT_EQ(response["error"]["code"], c.code) << shown;
        EXPECT_FALSE(response.contains("result")) << shown;
    }
}

TEST_F(McpServerTest, NotificationsResponsesAndBlankLinesGetNoAnswer)
{
    // The third line would be a valid call if it had an id. The last three are blank, the lone
    // carriage return included.
    for (const char *line : {R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
                             R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1}})",
                             R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"echo"}})",
                             R"({"jsonrpc":"2.0","id":9,"result":{}})", "", "   ", "\r"})
        EXPECT_EQ(server.handleLine(line), std::nullopt) << line;
    EXPECT_TRUE(tools.calls.empty()) << "a notification never runs a tool";
}

TEST_F(McpServerTest, ToolsAreListedAndCalledWithTheirArgumentObject)
{
    EXPECT_EQ(answer(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})")["result"]["tools"], tools.definitions());

    // The carriage return after the message is white space to the parser and does no harm. The two
    // bytes of é must come back as they are, not as an escape.
    const auto withArguments =
        answer("{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"tools/call\",\"params\":{\"name\":\"echo\",\"arguments\":"
               "{\"text\":\"h\xc3\xa9\"}}}\r");
    EXPECT_EQ(withArguments["result"]["content"],
              (nlohmann::json::array({{{"type", "text"}, {"text", "{\"text\":\"h\xc3\xa9\"}"}}})));
    EXPECT_EQ(withArguments["result"]["isError"], false);

    // An array is not an argument object, so the tool sees none, yet it is still called. Its
    // failure arrives inside a result, not as a protocol error.
    const auto notAnObject =
        answer(R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"other","arguments":[1]}})");
    EXPECT_EQ(notAnObject["result"]["content"][0]["text"], "no arguments");
    EXPECT_EQ(notAnObject["result"]["isError"], true);
    // Listing the tools added no entry, and each request ran its tool once.
    EXPECT_EQ(tools.calls, (std::vector<std::string>{"echo", "other"}));
}

} // namespace
} // namespace vesk::mcp
