/*
 * Works out, makes and checks the private folder that recordings wait in. location() only joins
 * paths, and forThisUser() feeds it from the environment. prepare() and isPrivate() both put an
 * lstat of the folder through refusal(), so they agree on what private means: the first turns a
 * reason into an exception, the second into false.
 */
#include "Dictation/DictationFolder.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "Dictation/DictationRecorderError.h"

namespace vesk::dictation_folder {

std::filesystem::path location(const std::optional<std::filesystem::path> &runtimeFolder,
                               const std::filesystem::path &temporaryFolder, uid_t uid)
{
    // A runtime folder belongs to one login, so the plain name is enough; the temporary folder may
    // be shared, so there the uid keeps users apart.
    if (runtimeFolder)
        return *runtimeFolder / "vesk-dictation";
    return temporaryFolder / ("vesk-dictation-" + std::to_string(uid));
}

std::filesystem::path forThisUser()
{
    std::optional<std::filesystem::path> runtime;
    // An empty variable counts as unset, and a relative path or one that is no folder falls
    // through to the temporary folder without an error.
    if (const char *value = std::getenv("XDG_RUNTIME_DIR"); value && *value) {
        const std::filesystem::path path(value);
        std::error_code error;
        if (path.is_absolute() && std::filesystem::is_directory(path, error))
            runtime = path;
    }
    std::error_code error;
    std::filesystem::path temporary = std::filesystem::temp_directory_path(error);
    if (error)
        temporary = "/tmp";
    return location(runtime, temporary, ::geteuid());
}

std::optional<QString> refusal(const struct stat &status, uid_t uid)
{
    if (!S_ISDIR(status.st_mode))
        return QStringLiteral("is not a folder");
    if (status.st_uid != uid)
        return QStringLiteral("belongs to another user");
    // One bit for group or others is enough to refuse. The 07777 mask drops the type bits but
    // keeps the sticky bit, so S_IFDIR | 01777 is reported as 1777.
    if ((status.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        return QStringLiteral("is open to other users (mode %1)")
            .arg(unsigned(status.st_mode & 07777), 4, 8, QLatin1Char('0'));
    return std::nullopt;
}

void prepare(const std::filesystem::path &folder)
{
    const QString name = QString::fromStdString(folder.string());
    // Made in one step with its final mode; a folder someone else made first is checked, not
    // taken over.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        throw DictationRecorderError::file(QStringLiteral("dictation folder %1 → %2")
                                               .arg(name, QString::fromStdString(std::generic_category().message(errno))));
    struct stat status {};
    // lstat does not follow links, so a link to a private folder is still refused.
    if (::lstat(folder.c_str(), &status) != 0)
        throw DictationRecorderError::file(QStringLiteral("dictation folder %1 → %2")
                                               .arg(name, QString::fromStdString(std::generic_category().message(errno))));
    if (const std::optional<QString> reason = refusal(status, ::geteuid()))
        throw DictationRecorderError::file(QStringLiteral("dictation folder %1 %2").arg(name, *reason));
}

bool isPrivate(const std::filesystem::path &folder)
{
    struct stat status {};
    return ::lstat(folder.c_str(), &status) == 0 && !refusal(status, ::geteuid());
}

} // namespace vesk::dictation_folder
