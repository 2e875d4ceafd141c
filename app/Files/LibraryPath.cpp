#include "LibraryPath.h"

namespace vesk {

std::optional<std::filesystem::path> resolveLibraryPath(const std::filesystem::path &storageRoot,
                                                        std::string_view relativePath)
{
    const std::filesystem::path relative(relativePath);
    if (relative.empty() || relative.is_absolute() || relative.has_root_name())
        return std::nullopt;
    for (const auto &component : relative) {
        if (component == "..")
            return std::nullopt;
    }
    return storageRoot / relative;
}

} // namespace vesk
