// vesk-mcp: the library's tools for coding agents, over standard input and output.

#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>

#include "companion/Bootstrap.h"
#include "mcp-server/LibraryTools.h"
#include "mcp-server/McpServer.h"
#include "mcp-server/ServerTexts.h"
#include "Models/Timestamp.h"
#include "Storage/StorageManager.h"

int main()
{
    std::shared_ptr<vesk::db::Database> dbQueue;
    try {
        dbQueue = vesk::companion::openDatabase(vesk::StorageManager(), vesk::mcp::serverTexts());
    } catch (const std::exception &error) {
        std::fprintf(stderr, "vesk-mcp: failed to open database: %s\n", error.what());
        return 3;
    }

    // A peer that closes our output ends us through a failed write, not a signal.
    std::signal(SIGPIPE, SIG_IGN);

    vesk::mcp::LibraryTools tools(dbQueue, [] { return vesk::secondsSince1970(vesk::now()); });
    vesk::mcp::McpServer server({"vesk", VESK_VERSION}, tools);

    std::ios::sync_with_stdio(false);
    std::string line;
    while (std::getline(std::cin, line)) {
        const auto answer = server.handleLine(line);
        if (!answer)
            continue;
        if (std::fwrite(answer->data(), 1, answer->size(), stdout) != answer->size() || std::fputc('\n', stdout) == EOF ||
            std::fflush(stdout) != 0)
            return 1;
    }
    return 0;
}
