#include "Storage/StorageManager.h"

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
    for (const auto &folder : {recordingsFolder(), importsFolder(), dictationsFolder(), notesFolder()})
        result += tightenToOwnerOnly(folder);
    for (const char *suffix : {"", "-wal", "-shm"}) {
        std::filesystem::path file = databaseURL();
        file += suffix;
        result += tightenToOwnerOnly(file);
    }
    return result;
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
