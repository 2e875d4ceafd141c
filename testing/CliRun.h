#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "testing/TemporaryFolder.h"

namespace vesk::cli::testing {

/// What one run of the real `vesk-cli` left behind.
struct CliResult {
    int status = -1; ///< the exit status, or 128 + the signal that ended the program
    std::string out;
    std::string err;
};

/// A home folder of its own for runs of `vesk-cli`, with the library at its default place.
/// Each run gets HOME, TZ (UTC unless set) and the variables given; XDG_DATA_HOME and the
/// locale variables are removed unless given.
class CliHome {
public:
    CliHome();

    const std::filesystem::path &home() const { return folder_.path(); }
    std::filesystem::path storageRoot() const { return home() / ".local" / "share" / "Vesk"; }
    std::filesystem::path database() const { return storageRoot() / "vesk.sqlite"; }

    CliResult run(const std::vector<std::string> &arguments, const std::map<std::string, std::string> &variables = {}) const;

private:
    vesk::testing::TemporaryFolder folder_;
};

} // namespace vesk::cli::testing
