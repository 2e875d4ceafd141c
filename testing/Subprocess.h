#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "Platform/ChildProcess.h"

namespace vesk::testing {

using ProcessResult = ChildResult;

/// Runs `program` with `arguments`, writes `input` to its standard input and closes it, and
/// waits for it to end. `environment` replaces the named variables of this process's own
/// environment; an empty value removes the variable.
inline ProcessResult runProcess(const std::filesystem::path &program, const std::vector<std::string> &arguments,
                                const std::map<std::string, std::string> &environment = {},
                                const std::string &input = {})
{
    return runChild(program, arguments, std::chrono::milliseconds::max(), {.environment = environment}, input);
}

} // namespace vesk::testing
