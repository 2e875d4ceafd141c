#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <optional>

#include <QString>

namespace vesk {

/// Where dictation recordings wait until the history files them: a folder of this user
/// alone, under the per-login runtime folder when there is one ("vesk-dictation"), else
/// under the temporary folder with the user's id in its name ("vesk-dictation-<uid>"). The
/// name is fixed so that a later start finds what a run that ended mid-dictation left behind.
namespace dictation_folder {

/// The folder for user `uid`: inside `runtimeFolder` when one is given (an absolute path to
/// an existing folder), else inside `temporaryFolder`.
std::filesystem::path location(const std::optional<std::filesystem::path> &runtimeFolder,
                               const std::filesystem::path &temporaryFolder, uid_t uid);

/// The folder of this process: $XDG_RUNTIME_DIR when it names an existing folder, else the
/// system's temporary folder.
std::filesystem::path forThisUser();

/// Why a folder with the status `status` (as lstat gives it) is not one that only `uid` can
/// use: not a folder (a link counts as none), owned by another user, or open to the group
/// or to others. Nothing when it is private.
std::optional<QString> refusal(const struct stat &status, uid_t uid);

/// Makes `folder` (0700) when it is missing and checks that it is private. Throws
/// DictationRecorderError (fileSetupFailed) naming the reason when it cannot be made or is
/// not private; a folder that is not private is left as it is.
void prepare(const std::filesystem::path &folder);

/// True when `folder` exists and is private; nothing is made.
bool isPrivate(const std::filesystem::path &folder);

} // namespace dictation_folder
} // namespace vesk
