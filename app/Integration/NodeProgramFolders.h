#pragma once

#include <filesystem>
#include <vector>

namespace vesk {

/// The folders where the usual per-user Node installers put the programs installed with npm,
/// found without asking a shell: the global prefix's "bin" ($NPM_CONFIG_PREFIX, else the
/// "prefix" of "~/.npmrc"), "~/.volta/bin", and the "bin" of every version under
/// "~/.nvm/versions/node", newest version first. Only folders that exist are given.
std::vector<std::filesystem::path> nodeProgramFolders(const std::filesystem::path &home);

} // namespace vesk
