/*
 * Builds the environment of a real run; each call of its functions reads the clock again or makes
 * a new StorageManager.
 */
#include "cli/Environment.h"

#include <chrono>

namespace vesk::cli {

Environment Environment::system()
{
    return {
        .now =
            [] {
                // Counting in double keeps the fraction of a second.
                return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
            },
        .storage = [] { return StorageManager(); },
    };
}

} // namespace vesk::cli
