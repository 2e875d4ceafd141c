#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace vesk::testing {

struct ProcessResult {
    int exitStatus = -1; ///< the exit status, or 128 + the signal that ended the process
    std::string standardOutput;
    std::string standardError;
};

/// Runs `program` with `arguments`, writes `input` to its standard input and closes it, and
/// waits for it to end. `environment` replaces the named variables of this process's own
/// environment; an empty value removes the variable.
ProcessResult runProcess(const std::filesystem::path &program, const std::vector<std::string> &arguments,
                         const std::map<std::string, std::string> &environment = {}, const std::string &input = {});

} // namespace vesk::testing
