#pragma once

#include <cstddef>
#include <filesystem>
#include <system_error>
#include <vector>

#include <sys/types.h>

namespace vesk {

/// The user's recordings, imports, dictations, notes and library database are theirs alone:
/// every folder the application makes for them has mode 0700 and every file it writes there
/// mode 0600, whatever the umask. These are the one way to make such folders and files.
inline constexpr mode_t ownerOnlyFolderMode = 0700;
inline constexpr mode_t ownerOnlyFileMode = 0600;

/// Creates `folder` and every missing folder above it, each with mode 0700. A folder that
/// already exists keeps its mode. Returns whether `folder` was created; an error (a file in
/// the way, no permission) lands in `error`, as with std::filesystem::create_directories.
bool createOwnerOnlyFolders(const std::filesystem::path &folder, std::error_code &error);
/// The same, throwing std::filesystem::filesystem_error.
bool createOwnerOnlyFolders(const std::filesystem::path &folder);

/// Creates the new file `file` with mode 0600 and opens it for writing (close-on-exec).
/// A name that is taken, by a link too, fails with EEXIST. Returns the descriptor, or -1
/// with errno set.
int createOwnerOnlyFile(const std::filesystem::path &file);

/// Makes `file` a regular file of mode 0600, created empty when missing, for a writer that
/// then opens it by name (FFmpeg). A link at `file` is refused, never followed.
void prepareOwnerOnlyFile(const std::filesystem::path &file, std::error_code &error);

/// Copies the regular file `source` into the new file `destination` (mode 0600). A failed
/// copy leaves no destination behind.
void copyToOwnerOnlyFile(const std::filesystem::path &source, const std::filesystem::path &destination,
                         std::error_code &error);

/// An entry that tightenToOwnerOnly could not finish.
struct UnfinishedEntry {
    std::filesystem::path path;
    bool withContents = false;   ///< a folder whose entries could not be read: they are left to do too
    bool operator==(const UnfinishedEntry &) const = default;
};

/// What tightenToOwnerOnly did.
struct ModeTightening {
    std::size_t changed = 0;                  ///< files and folders whose mode lost its group and other bits
    std::vector<UnfinishedEntry> failed;      ///< entries that could not be read or changed
    std::vector<std::filesystem::path> linked;   ///< files left as they were: they have other names (hard links), maybe outside
    ModeTightening &operator+=(ModeTightening other);
};

/// Clears the group and other bits of `path` (a file or a folder) and of everything inside
/// it. No link is followed, `path` itself included, and only regular files and folders
/// change; a file with more than one name is left as it is, since the mode is that of every
/// name. A missing `path` is no failure. Never touches the folders above `path`.
ModeTightening tightenToOwnerOnly(const std::filesystem::path &path);
/// The same for what a tightening could not finish: the entry alone, or with its contents.
/// It is reached from `root`, which holds it, without following a link on the way: a folder
/// on its path that has become a link since leaves the entry unfinished.
ModeTightening tightenToOwnerOnly(const std::filesystem::path &root, const UnfinishedEntry &entry);

} // namespace vesk
