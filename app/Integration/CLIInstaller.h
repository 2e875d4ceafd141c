#pragma once

#include <filesystem>
#include <memory>
#include <system_error>

namespace spdlog {
class logger;
}

namespace vesk {

/// Keeps the command `vesk` reachable: the symbolic link "~/.local/bin/vesk" pointing at the
/// vesk-cli that ships beside the application. Runs once per launch; every outcome is returned
/// and logged, none is thrown. Anything at the link's place that is not a symbolic link (a file
/// or folder of the user's) is left alone and reported as `failed`.
class CLIInstaller {
public:
    struct InstallResult {
        enum class Kind {
            alreadyInstalled, ///< the link already points at the tool; nothing was written
            installed,        ///< the link was made (an old link at its place was removed)
            skipped,          ///< there is no tool beside the application; nothing was touched
            failed,           ///< making the folder, removing the old link or linking failed
        };
        Kind kind;
        std::error_code error;
    };

    /// `bundledTool` is the vesk-cli beside the application executable.
    CLIInstaller(std::filesystem::path bundledTool, const std::filesystem::path &homeFolder);

    std::filesystem::path symlinkPath() const { return symlinkPath_; }

    InstallResult installIfNeeded();

private:
    std::filesystem::path currentSymlinkTarget() const;
    InstallResult fail(const std::error_code &error, const std::string &description);

    std::filesystem::path bundledTool_;
    std::filesystem::path symlinkPath_;
    std::shared_ptr<spdlog::logger> log_;
};

} // namespace vesk
