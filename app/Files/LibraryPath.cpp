/*
 * Joins checked library paths to the storage root.
 */
#include "Files/LibraryPath.h"

#include "Storage/StorageManager.h"

namespace vesk {

std::optional<std::filesystem::path> resolveLibraryPath(const std::filesystem::path &storageRoot,
                                                        std::string_view relativePath)
{
    const std::filesystem::path relative(relativePath);
    // This check must precede the join, since operator/ drops storageRoot when its right side is
    // absolute.
    if (!staysInsideFolder(relative))
        return std::nullopt;
    return storageRoot / relative;
}

} // namespace vesk
