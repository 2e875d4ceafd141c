/*
 * Creates folders and files with owner-only modes and takes group and other permissions away from
 * existing ones. Modes are set through open descriptors, not paths, so the change lands on the
 * object that was opened. New entries get their mode twice, at creation and again through
 * setModeOf. Existing trees are walked by tightenAt, which carries on past failures and collects
 * them in a ModeTightening; a failed entry can later be passed to the second tightenToOwnerOnly to
 * try again.
 */
#include "Storage/OwnerOnly.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <string_view>
#include <unistd.h>
#include <iterator>
#include <vector>

namespace vesk {
namespace {

namespace fs = std::filesystem;

// Reads errno, so it has to run before any other call that may change it, close included.
std::error_code lastError()
{
    return {errno, std::generic_category()};
}

/// Sets the mode of a folder or file just made by us: the umask may have cleared owner bits.
bool setModeOf(int fd, mode_t mode)
{
    return ::fchmod(fd, mode) == 0;
}

// write may take only part of the data, so pointer and size move on by what was taken. On an
// error, some of the data may already be in the file.
void writeAll(int fd, const char *data, std::size_t size, std::error_code &error)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            error = lastError();
            return;
        }
        data += written;
        size -= std::size_t(written);
    }
}

void copyContents(int in, int out, std::error_code &error)
{
    std::vector<char> chunk(1 << 20);
    for (;;) {
        const ssize_t got = ::read(in, chunk.data(), chunk.size());
        if (got < 0) {
            if (errno == EINTR)
                continue;
            error = lastError();
            return;
        }
        // A read of zero bytes is the end of the file and the only way out without an error.
        if (got == 0)
            return;
        writeAll(out, chunk.data(), std::size_t(got), error);
        if (error)
            return;
    }
}

// These are the octal bits 077: clearing them turns 0644 into 0600 and 0755 into 0700.
constexpr mode_t groupAndOther = S_IRWXG | S_IRWXO;

/// Tightens `name` in `folder` (its path is `path`), and what is inside when `withContents`.
void tightenAt(int folder, const char *name, const fs::path &path, bool withContents, ModeTightening &result)
{
    struct stat status {};
    if (::fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
        // A name that has vanished needs no tightening, so it does not count as a failure.
        if (errno != ENOENT)
            result.failed.push_back({path, withContents});
        return;
    }
    const bool isFolder = S_ISDIR(status.st_mode);
    // Links are not followed, and special files are nobody's audio or text.
    if (!isFolder && !S_ISREG(status.st_mode))
        return;
    // A file that is already private is done without being opened. A folder goes on regardless,
    // since its contents may still be open to others.
    if (!isFolder && (status.st_mode & groupAndOther) == 0)
        return;

    // Opened without following a link, and checked to be what was looked at: a name swapped
    // for a link in between is left alone.
    const int fd = ::openat(folder, name,
                            (isFolder ? O_RDONLY | O_DIRECTORY : O_RDONLY | O_NONBLOCK) | O_NOFOLLOW | O_CLOEXEC);
    // Opening needs read permission, so a file its owner may not read can end up here. O_NONBLOCK
    // keeps the open from waiting if the name has become a pipe.
    if (fd < 0) {
        // The contents flag is kept only for folders, so that another try knows whether to go
        // inside.
        result.failed.push_back({path, isFolder && withContents});
        return;
    }
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || opened.st_dev != status.st_dev || opened.st_ino != status.st_ino) {
        result.failed.push_back({path, isFolder && withContents});
        ::close(fd);
        return;
    }
    // A file's other names may lie outside the library (a hard link from the user's music):
    // its mode is theirs too.
    if (!isFolder && opened.st_nlink > 1) {
        result.linked.push_back(path);
        ::close(fd);
        return;
    }
    if (opened.st_mode & groupAndOther) {
        // 07777 drops the file type bits, which fchmod does not take: 0100644 becomes 0644 and
        // then 0600. A failure here is recorded without contents, because the walk below still
        // visits them in this pass.
        if (setModeOf(fd, opened.st_mode & 07777 & ~groupAndOther))
            ++result.changed;
        else
            result.failed.push_back({path, false});
    }
    if (!isFolder || !withContents) {
        ::close(fd);
        return;
    }
    DIR *entries = ::fdopendir(fd);  // owns fd from here on
    if (entries == nullptr) {
        result.failed.push_back({path, true});
        ::close(fd);
        return;
    }
    // readdir returns null both at the end and on an error, and only errno tells them apart. It is
    // cleared before each call because the work on an entry may have set it.
    errno = 0;
    while (const dirent *entry = ::readdir(entries)) {
        // "." would lead back into this folder without end, and ".." would climb out of the tree.
        const std::string_view entryName = entry->d_name;
        if (entryName != "." && entryName != "..")
            tightenAt(::dirfd(entries), entry->d_name, path / entry->d_name, true, result);
        errno = 0;
    }
    // The listing broke off, so unseen entries may remain; the folder is recorded with its
    // contents.
    if (errno != 0)
        result.failed.push_back({path, true});
    ::closedir(entries);
}

} // namespace

// Walks up to the nearest existing folder, then makes the missing ones from the top down. The
// result is true when at least one was made; false can mean failure or nothing to do, so the
// caller has to look at error. Folders made before a failure stay in place.
bool createOwnerOnlyFolders(const fs::path &folder, std::error_code &error)
{
    error.clear();
    // The missing folders, deepest first.
    std::vector<fs::path> missing;
    // With only /a present, /a/b/c collects /a/b/c and then /a/b, and the reversed loop below
    // makes /a/b first. A relative path ends the walk when its parent becomes empty.
    for (fs::path current = folder; !current.empty();) {
        // stat follows links, so a link to a folder counts as an existing folder.
        struct stat status {};
        if (::stat(current.c_str(), &status) == 0) {
            if (!S_ISDIR(status.st_mode)) {
                error = std::make_error_code(std::errc::not_a_directory);
                return false;
            }
            break;
        }
        if (errno != ENOENT) {
            error = lastError();
            return false;
        }
        missing.push_back(current);
        fs::path parent = current.parent_path();
        // The parent of "/" is "/" itself, so the walk would never end without this.
        if (parent == current)
            break;
        current = std::move(parent);
    }
    bool created = false;
    for (auto step = missing.rbegin(); step != missing.rend(); ++step) {
        if (::mkdir(step->c_str(), ownerOnlyFolderMode) != 0) {
            // Saved now because the stat below may overwrite errno.
            const int failure = errno;
            // Made by someone else in between, or the same folder spelled with a trailing "/".
            struct stat status {};
            // For "a/b/" both "a/b" and "a/b/" are in the list, so the second mkdir finds the
            // folder just made. A folder made by someone else keeps its mode.
            if (failure == EEXIST && ::stat(step->c_str(), &status) == 0 && S_ISDIR(status.st_mode))
                continue;
            error = failure == EEXIST ? std::make_error_code(std::errc::not_a_directory)
                                      : std::error_code(failure, std::generic_category());
            return false;
        }
        created = true;
        const int fd = ::open(step->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const bool modeSet = fd >= 0 && setModeOf(fd, ownerOnlyFolderMode);
        // Taken before close, which could replace errno with its own.
        if (!modeSet)
            error = lastError();
        if (fd >= 0)
            ::close(fd);
        if (error)
            return false;
    }
    return created;
}

// The same work for callers who prefer an exception to an error code.
bool createOwnerOnlyFolders(const fs::path &folder)
{
    std::error_code error;
    const bool created = createOwnerOnlyFolders(folder, error);
    if (error)
        throw fs::filesystem_error("cannot create the folder", folder, error);
    return created;
}

// Returns a descriptor open for writing, which the caller has to close, or -1 with the reason in
// errno. An existing file is never opened or changed.
int createOwnerOnlyFile(const fs::path &file)
{
    // O_EXCL never follows a link: one at `file` is a taken name.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, ownerOnlyFileMode);
    // Covers two outcomes: a failed open returns -1 with errno untouched, and a finished file
    // returns its descriptor. Only a new file whose mode could not be set goes on to be removed.
    if (fd < 0 || setModeOf(fd, ownerOnlyFileMode))
        return fd;
    // close and unlink may change errno, which the caller reads, so it is put back afterwards.
    const int error = errno;
    ::close(fd);
    ::unlink(file.c_str());
    errno = error;
    return -1;
}

void prepareOwnerOnlyFile(const fs::path &file, std::error_code &error)
{
    error.clear();
    // There is no O_EXCL or O_TRUNC, so an existing file keeps its contents and only its mode
    // changes. With O_NONBLOCK a pipe without a reader fails at once and does not hang.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, ownerOnlyFileMode);
    if (fd < 0) {
        error = lastError();
        return;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0)
        error = lastError();
    else if (!S_ISREG(status.st_mode))
        error = std::make_error_code(std::errc::not_supported);
    else if (!setModeOf(fd, ownerOnlyFileMode))
        error = lastError();
    ::close(fd);
}

void copyToOwnerOnlyFile(const fs::path &source, const fs::path &destination, std::error_code &error)
{
    error.clear();
    // O_NONBLOCK lets a named pipe open at once, so that the check for a regular file below can
    // refuse it.
    const int in = ::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (in < 0) {
        error = lastError();
        return;
    }
    struct stat status {};
    if (::fstat(in, &status) != 0)
        error = lastError();
    else if (!S_ISREG(status.st_mode))
        error = std::make_error_code(std::errc::not_supported);
    // Stays -1 unless this call creates the destination. The early return below relies on that, so
    // a file that already had the name is never deleted.
    int out = -1;
    if (!error) {
        out = createOwnerOnlyFile(destination);
        if (out < 0)
            error = lastError();
    }
    if (!error)
        copyContents(in, out, error);
    ::close(in);
    if (out < 0)
        return;
    // close can report a write error that came late, so it counts as a failed copy, but it does
    // not replace an earlier error.
    if (::close(out) != 0 && !error)
        error = lastError();
    // Leaves no partial copy behind under the destination name.
    if (error)
        ::unlink(destination.c_str());
}

// The argument is a copy of its own, so its lists can be moved from, and adding a result to itself
// works too.
ModeTightening &ModeTightening::operator+=(ModeTightening other)
{
    changed += other.changed;
    failed.insert(failed.end(), std::make_move_iterator(other.failed.begin()), std::make_move_iterator(other.failed.end()));
    linked.insert(linked.end(), std::make_move_iterator(other.linked.begin()), std::make_move_iterator(other.linked.end()));
    return *this;
}

ModeTightening tightenToOwnerOnly(const fs::path &path)
{
    ModeTightening result;
    // AT_FDCWD makes a relative path count from the working directory. If the path itself is a
    // link, tightenAt leaves it alone.
    tightenAt(AT_FDCWD, path.c_str(), path, true, result);
    return result;
}

// Tries one recorded entry again. Everything below the root is opened step by step without
// following links, so a folder swapped for a link cannot lead the walk elsewhere.
ModeTightening tightenToOwnerOnly(const fs::path &root, const UnfinishedEntry &entry)
{
    ModeTightening result;
    // Compares the paths as text only: under /lib, /lib/a/b gives "a/b", while /other gives
    // "../other" and is refused below. The result is empty when only one of the two is absolute.
    const fs::path relative = entry.path.lexically_relative(root);
    const bool inside = !relative.empty() && !relative.is_absolute()
        && std::none_of(relative.begin(), relative.end(), [](const fs::path &step) { return step == ".."; });
    if (!inside) {
        result.failed.push_back(entry);
        return result;
    }
    int folder = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The last step is left to tightenAt, which does its own checks on it. For the root itself the
    // relative path is ".", so the loop does not run.
    const auto leaf = std::prev(relative.end());
    for (auto step = relative.begin(); folder >= 0 && step != leaf; ++step) {
        // Each folder is opened relative to the one before, so just one descriptor has to be kept
        // from step to step.
        const int next = ::openat(folder, step->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(folder);
        folder = next;
    }
    if (folder < 0) {
        // Gone since is done; a link or an unreadable folder on the way is not.
        if (errno != ENOENT)
            result.failed.push_back(entry);
        return result;
    }
    tightenAt(folder, leaf->c_str(), entry.path, entry.withContents, result);
    ::close(folder);
    return result;
}

} // namespace vesk
