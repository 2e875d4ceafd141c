#pragma once

namespace vesk::cli {

/// The exit statuses of the tool.
enum ExitStatus : int {
    success = 0,
    failure = 1,         ///< item not found; any error without a status of its own
    usage = 2,           ///< a bad option value or a query the search engine refuses
    databaseMissing = 3, ///< no library database
    ambiguousPrefix = 4, ///< an id prefix that matches several items
    commandLine = 64,    ///< the command line itself is wrong
};

} // namespace vesk::cli
