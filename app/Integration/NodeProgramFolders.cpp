/*
 * Finds the bin folders that per-user Node installs leave under a home folder, reading just the
 * environment, "~/.npmrc" and the directory tree. Candidates are gathered in order of preference:
 * the npm prefix, then Volta, then nvm's versions. A last pass drops those that are not
 * directories, so the helpers need not check that what they propose exists.
 */
#include "Integration/NodeProgramFolders.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "Models/UnicodeText.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;

/// A prefix as npm reads it: "~/" and "${HOME}"/"$HOME" at its start stand for the home folder.
std::optional<fs::path> prefixPath(std::string value, const fs::path &home)
{
    // Quotes go first, so that a quoted "~/x" still expands below. The size check keeps a lone
    // quote from pairing with itself.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    for (const std::string start : {"~/", "${HOME}/", "$HOME/"}) {
        if (value.starts_with(start))
            return home / value.substr(start.size());
    }
    // A relative path is refused, as it would depend on the working directory.
    if (value.empty() || value.front() != '/')
        return std::nullopt;
    return fs::path(value);
}

/// The global prefix the user set for npm.
std::optional<fs::path> npmPrefix(const fs::path &home)
{
    // A variable that is set and not empty decides alone: "~/.npmrc" is not read even if
    // prefixPath() refuses the value.
    if (const char *variable = std::getenv("NPM_CONFIG_PREFIX"); variable && *variable)
        return prefixPath(variable, home);
    std::ifstream npmrc(home / ".npmrc");
    for (std::string line; std::getline(npmrc, line);) {
        const auto equals = line.find('=');
        if (equals != std::string::npos && trimmedWhitespace(line.substr(0, equals)) == "prefix")
            return prefixPath(trimmedWhitespace(line.substr(equals + 1)), home);
    }
    return std::nullopt;
}

/// "v20.11.1" as its numbers; nothing for a folder that is not named as a version.
std::optional<std::vector<long>> versionNumbers(const std::string &name)
{
    if (!name.starts_with('v'))
        return std::nullopt;
    std::vector<long> numbers;
    std::size_t at = 1;
    while (at < name.size()) {
        std::size_t end = at;
        while (end < name.size() && name[end] >= '0' && name[end] <= '9')
            ++end;
        // Rejects an empty part, as in "v1..2". Nine digits fit even a 32-bit long, so std::stol
        // cannot overflow.
        if (end == at || end - at > 9)
            return std::nullopt;
        numbers.push_back(std::stol(name.substr(at, end - at)));
        if (end == name.size())
            break;
        if (name[end] != '.')
            return std::nullopt;
        at = end + 1;
    }
    return numbers.empty() ? std::nullopt : std::optional(numbers);
}

std::vector<fs::path> nvmFolders(const fs::path &home)
{
    std::vector<std::pair<std::vector<long>, fs::path>> versions;
    std::error_code error;
    for (const auto &entry : fs::directory_iterator(home / ".nvm" / "versions" / "node", error)) {
        if (const auto numbers = versionNumbers(entry.path().filename().string()))
            versions.emplace_back(*numbers, entry.path() / "bin");
    }
    // Vectors compare number by number, so {20, 11, 1} comes before {9, 5, 0}, where sorting the
    // names as text would put "v9.5.0" first.
    std::sort(versions.begin(), versions.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    std::vector<fs::path> folders;
    for (auto &[numbers, folder] : versions)
        folders.push_back(std::move(folder));
    return folders;
}

} // namespace

std::vector<fs::path> nodeProgramFolders(const fs::path &home)
{
    std::vector<fs::path> candidates;
    if (const auto prefix = npmPrefix(home))
        candidates.push_back(*prefix / "bin");
    candidates.push_back(home / ".volta" / "bin");
    for (auto &folder : nvmFolders(home))
        candidates.push_back(std::move(folder));

    std::vector<fs::path> folders;
    std::error_code error;
    for (auto &folder : candidates) {
        // With an error code, a missing folder gives false instead of an exception.
        if (fs::is_directory(folder, error))
            folders.push_back(std::move(folder));
    }
    return folders;
}

} // namespace vesk
