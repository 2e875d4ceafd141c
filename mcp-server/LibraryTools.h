#pragma once

#include <functional>
#include <memory>

#include "Database/Database.h"
#include "mcp-server/ToolProvider.h"

namespace vesk::mcp {

/// The three read-only tools over the library: list_recordings, search and get_transcript.
class LibraryTools final : public ToolProvider {
public:
    /// `now` gives the current time in seconds since 1970, for relative time windows.
    LibraryTools(std::shared_ptr<db::Database> dbQueue, std::function<double()> now);

    nlohmann::json definitions() const override;
    ToolResult call(const std::string &name, const nlohmann::json *arguments) override;

private:
    std::string listRecordings(const std::optional<std::string> &kind, const std::optional<std::string> &since,
                               const std::optional<std::string> &before, std::int64_t limit);
    std::string search(const std::string &query, std::int64_t limit);
    std::string getTranscript(const std::string &idPrefix);

    std::shared_ptr<db::Database> dbQueue_;
    std::function<double()> now_;
};

} // namespace vesk::mcp
