#pragma once

#include <functional>

#include "Storage/StorageManager.h"

namespace vesk::cli {

/// What a command takes from outside the process, so that tests can stand in for it.
struct Environment {
    /// The current time in seconds since 1970.
    std::function<double()> now;
    /// The library's storage; making it creates the storage folders.
    std::function<StorageManager()> storage;

    /// The real clock and the storage root of this user.
    static Environment system();
};

} // namespace vesk::cli
