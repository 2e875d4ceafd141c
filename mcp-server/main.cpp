// vesk-mcp: the library's tools for coding agents, over standard input and output.

#include <csignal>
#include <cstdio>
#include <iostream>

#include "companion/Bootstrap.h"
#include "mcp-server/LibraryTools.h"
#include "mcp-server/LineReader.h"
#include "mcp-server/McpServer.h"
#include "mcp-server/ServerTexts.h"
#include "Models/Timestamp.h"
#include "Storage/StorageManager.h"

// Opens the library, then answers the messages on standard input, one per line, until the input
// ends. The exit status is 3 when the library cannot be opened, 1 when an answer cannot be written
// and 0 at the end of the input. Failures to open go to standard error, which leaves standard
// output to the answers.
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
    vesk::mcp::LineReader reader(std::cin, vesk::mcp::McpServer::maximumLineLength);
    while (const auto line = reader.next()) {
        const auto answer =
            line->tooLong ? std::optional(vesk::mcp::McpServer::answerTooLong()) : server.handleLine(line->text);
        // No answer means writing nothing at all, since an empty line would reach the client as a
        // broken message.
        if (!answer)
            continue;
        // Flushed after each answer: output to a pipe is buffered, and a client waiting for its
        // answer would otherwise hang.
        if (std::fwrite(answer->data(), 1, answer->size(), stdout) != answer->size() || std::fputc('\n', stdout) == EOF ||
            std::fflush(stdout) != 0)
            return 1;
    }
    return 0;
}
