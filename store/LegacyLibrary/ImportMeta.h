#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "Models/Timestamp.h"
#include "Models/Uuid.h"

namespace vesk {

/// The "meta.json" of an imported file's folder in the older library.
struct ImportMeta {
    Uuid id;                          ///< the library id of the import
    std::string originalFilename;     ///< name of the file that was imported
    std::string originalRelativePath; ///< the audio file, relative to the import's folder
    Timestamp importedAt;
    std::int64_t durationMs = 0;
};

/// Every key is required (after snake-case key matching). The relative path must stay inside
/// the import's folder: an empty or absolute path, or one with a ".." component, is refused.
/// Throws DecodingError (Models/JsonFields.h).
void from_json(const nlohmann::json &json, ImportMeta &meta);

} // namespace vesk
