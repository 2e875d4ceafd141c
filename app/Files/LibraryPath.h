#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace vesk {

/// The absolute location of a path that the library stores relative to the storage root.
/// Nothing for an empty or absolute path or one with a ".." step: such a path would point
/// outside the library, and files found through it are read and deleted.
std::optional<std::filesystem::path> resolveLibraryPath(const std::filesystem::path &storageRoot,
                                                        std::string_view relativePath);

} // namespace vesk
