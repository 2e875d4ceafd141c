/*
 * Compares the link in the home folder with the bundled tool and rewrites it when it leads
 * elsewhere. Reading comes before writing, so the first two exits leave the disk as it was; the
 * failures after them go through fail, which logs the text and returns the code.
 */
#include "Integration/CLIInstaller.h"

#include "Log/Log.h"

namespace fs = std::filesystem;

namespace vesk {

CLIInstaller::CLIInstaller(fs::path bundledTool, const fs::path &homeFolder)
    : bundledTool_(std::move(bundledTool))
    , symlinkPath_(homeFolder / ".local" / "bin" / "vesk")
    , log_(log::logger("com.getvesk.app", "CLIInstaller"))
{
}

CLIInstaller::InstallResult CLIInstaller::installIfNeeded()
{
    std::error_code error;
    if (!fs::exists(bundledTool_, error)) {
        log_->info("Bundled vesk-cli not found at {}; skipping install", bundledTool_.string());
        return {InstallResult::Kind::skipped, {}};
    }

    const fs::path current = currentSymlinkTarget();
    // Compares normalised text, not files: /a/b/../t equals /a/t, but a path through another link
    // does not.
    if (!current.empty() && current.lexically_normal() == bundledTool_.lexically_normal())
        return {InstallResult::Kind::alreadyInstalled, {}};

    fs::create_directories(symlinkPath_.parent_path(), error);
    if (error)
        return fail(error, error.message());

    // Looks at the link itself, so a dangling one is seen and replaced. A free place matches
    // neither branch.
    const fs::file_status status = fs::symlink_status(symlinkPath_, error);
    if (fs::is_symlink(status)) {
        // create_symlink does not overwrite, so the old link has to go first.
        fs::remove(symlinkPath_, error);
        if (error)
            return fail(error, error.message());
    } else if (fs::exists(status)) {
        return fail(std::make_error_code(std::errc::file_exists),
                    symlinkPath_.string() + " is not a symbolic link; it is left in place");
    }

    fs::create_symlink(bundledTool_, symlinkPath_, error);
    if (error)
        return fail(error, error.message());

    log_->info("Installed vesk CLI: {} \u2192 {}", symlinkPath_.string(), bundledTool_.string());
    return {InstallResult::Kind::installed, {}};
}

fs::path CLIInstaller::currentSymlinkTarget() const
{
    std::error_code error;
    if (!fs::is_symlink(fs::symlink_status(symlinkPath_, error)))
        return {};
    const fs::path target = fs::read_symlink(symlinkPath_, error);
    if (error)
        return {};
    // A relative target counts from the link's folder, not from the working directory.
    return target.is_absolute() ? target : symlinkPath_.parent_path() / target;
}

CLIInstaller::InstallResult CLIInstaller::fail(const std::error_code &error, const std::string &description)
{
    log_->error("CLI install failed: {}", description);
    return {InstallResult::Kind::failed, error};
}

} // namespace vesk
