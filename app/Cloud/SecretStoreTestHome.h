#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <QByteArray>
#include <QtGlobal>

namespace vesk::testing {

/// True when any file under the folder holds the text: a secret written in the clear.
inline bool anyFileContains(const std::filesystem::path &folder, const std::string &text)
{
    for (const auto &entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file())
            continue;
        std::ifstream file(entry.path(), std::ios::binary);
        const std::string content{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        if (content.find(text) != std::string::npos)
            return true;
    }
    return false;
}

/// Points this process's home, data and runtime folders into `home`, with no display, so that
/// a keyring started from here or a file written by a fallback would land there.
inline void useTestHome(const std::filesystem::path &home)
{
    std::filesystem::create_directories(home / "run");
    std::filesystem::permissions(home / "run", std::filesystem::perms::owner_all);
    qputenv("HOME", QByteArray::fromStdString(home.string()));
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString((home / "data").string()));
    qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString((home / "run").string()));
    qunsetenv("DISPLAY");
    qunsetenv("WAYLAND_DISPLAY");
}

} // namespace vesk::testing
