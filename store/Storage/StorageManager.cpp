#include "Storage/StorageManager.h"

#include <algorithm>
#include <cstdlib>
#include <pwd.h>
#include <system_error>
#include <unistd.h>

namespace vesk {
namespace {

std::filesystem::path homeFolder()
{
    if (const char *home = std::getenv("HOME"); home && *home)
        return home;
    if (const passwd *entry = getpwuid(getuid()); entry && entry->pw_dir)
        return entry->pw_dir;
    return "/";
}

} // namespace

std::string StorageManager::libraryPath(std::string_view folderName, std::string_view name)
{
    std::string path(folderName);
    path += '/';
    path += name;
    return path;
}

std::filesystem::path StorageManager::defaultRoot()
{
    // XDG: a relative XDG_DATA_HOME is invalid and must be ignored.
    const char *dataHome = std::getenv("XDG_DATA_HOME");
    if (dataHome && *dataHome == '/')
        return std::filesystem::path(dataHome) / "Vesk";
    return homeFolder() / ".local" / "share" / "Vesk";
}

StorageManager::StorageManager()
    : StorageManager(defaultRoot())
{
}

StorageManager::StorageManager(std::filesystem::path root)
    : root_(std::move(root))
{
    // A folder that cannot be created shows up later, when a writer or the database uses it.
    for (const auto &folder : {recordingsFolder(), importsFolder(), dictationsFolder(), notesFolder()}) {
        std::error_code ignored;
        createOwnerOnlyFolders(folder, ignored);
    }
}

ModeTightening StorageManager::tightenModes() const
{
    ModeTightening result;
    for (const auto &folder : {recordingsFolder(), importsFolder(), dictationsFolder(), notesFolder()}) {
        // The user's files behind a folder that is a link are not walked, and so not made
        // owner-only either.
        std::error_code error;
        if (std::filesystem::is_symlink(std::filesystem::symlink_status(folder, error)))
            result.failed.push_back({folder, true});
        else
            result += tightenToOwnerOnly(folder);
    }
    for (const char *suffix : {"", "-wal", "-shm"}) {
        std::filesystem::path file = databaseURL();
        file += suffix;
        result += tightenToOwnerOnly(file);
    }
    return result;
}

ModeTightening StorageManager::tightenModes(const std::vector<UnfinishedEntry> &unfinished) const
{
    ModeTightening result;
    for (const UnfinishedEntry &entry : unfinished) {
        std::error_code error;
        if (entry.withContents && std::filesystem::is_symlink(std::filesystem::symlink_status(entry.path, error)))
            result.failed.push_back(entry);
        else
            result += tightenToOwnerOnly(root_, entry);
    }
    return result;
}

namespace {

/// Whether `relative` names a place the tightening covers: inside one of the four folders or
/// one of the database files.
bool coveredByTightening(const std::filesystem::path &relative)
{
    if (!staysInsideFolder(relative))
        return false;
    const std::string first = relative.begin()->string();
    for (const std::string_view folder : {StorageManager::recordingsFolderName, StorageManager::importsFolderName,
                                          StorageManager::dictationsFolderName, StorageManager::notesFolderName}) {
        if (first == folder)
            return true;
    }
    return relative == "vesk.sqlite" || relative == "vesk.sqlite-wal" || relative == "vesk.sqlite-shm";
}

} // namespace

std::string StorageManager::unfinishedText(const std::vector<UnfinishedEntry> &unfinished) const
{
    // One entry a line; a folder with its contents ends in "/", which no name holds. A line
    // break or "%" in a name is written as "%0A" or "%25".
    std::string text;
    for (const UnfinishedEntry &entry : unfinished) {
        const std::filesystem::path relative = entry.path.lexically_relative(root_);
        if (!coveredByTightening(relative))
            continue;
        for (const char c : relative.string()) {
            if (c == '%')
                text += "%25";
            else if (c == '\n')
                text += "%0A";
            else
                text += c;
        }
        if (entry.withContents)
            text += '/';
        text += '\n';
    }
    return text;
}

std::vector<UnfinishedEntry> StorageManager::unfinishedFromText(std::string_view text) const
{
    std::vector<UnfinishedEntry> unfinished;
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        std::string_view line = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        const bool withContents = line.ends_with('/');
        if (withContents)
            line.remove_suffix(1);
        std::string name;
        for (std::size_t i = 0; i < line.size(); ++i) {
            if (line.substr(i, 3) == "%25") {
                name += '%';
                i += 2;
            } else if (line.substr(i, 3) == "%0A") {
                name += '\n';
                i += 2;
            } else {
                name += line[i];
            }
        }
        if (coveredByTightening(name))
            unfinished.push_back({root_ / name, withContents});
    }
    return unfinished;
}

bool staysInsideFolder(const std::filesystem::path &relative)
{
    if (relative.empty() || relative.is_absolute())
        return false;
    for (const auto &component : relative) {
        if (component == "..")
            return false;
    }
    return true;
}

} // namespace vesk
