/*
 * Runs the program VESK_CLI points to inside the object's own home folder and returns its exit
 * status and both outputs.
 */
#include "testing/CliRun.h"

#include "testing/Subprocess.h"
#include "testing/TestEnvironment.h"

namespace vesk::cli::testing {

CliHome::CliHome() = default;

CliResult CliHome::run(const std::vector<std::string> &arguments,
                       const std::map<std::string, std::string> &variables) const
{
    // An empty value removes the variable: the storage root comes from HOME alone.
    std::map<std::string, std::string> environment = {
        {"HOME", home().string()}, {"TZ", "UTC"}, {"XDG_DATA_HOME", ""}, {"LC_ALL", ""}, {"LANG", ""}};
    // Applied after the defaults, so a test's own value wins, for example another TZ or a LANG
    // that is otherwise removed.
    for (const auto &[name, value] : variables)
        environment[name] = value;
    const auto result = vesk::testing::runProcess(vesk::testing::environmentPath("VESK_CLI"), arguments, environment);
    return {.status = result.exitStatus, .out = result.standardOutput, .err = result.standardError};
}

} // namespace vesk::cli::testing
