#pragma once

#include <filesystem>

#include <sys/stat.h>

namespace vesk::testing {

/// The permission bits of `path` itself (a link's own, not its target's); -1 when it is missing.
inline int modeOf(const std::filesystem::path &path)
{
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0)
        return -1;
    return int(status.st_mode & 07777);
}

/// Sets this process's umask for the lifetime of the object: the usual 022 unless told.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask = 022) : previous_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(previous_); }
    ScopedUmask(const ScopedUmask &) = delete;
    ScopedUmask &operator=(const ScopedUmask &) = delete;

private:
    mode_t previous_;
};

} // namespace vesk::testing
