#include "LegacyLibrary/ImportMeta.h"

#include "Models/JsonFields.h"
#include "Storage/StorageManager.h"

namespace vesk {

void from_json(const nlohmann::json &json, ImportMeta &meta)
{
    using namespace json_fields;
    meta.id = requiredUuid(json, "id");
    meta.originalFilename = requiredString(json, "originalFilename");
    meta.originalRelativePath = requiredString(json, "originalRelativePath");
    meta.importedAt = requiredDate(json, "importedAt");
    meta.durationMs = requiredInt64(json, "durationMs");

    // The path ends up in the library and is later joined to the storage root, also to delete.
    if (!staysInsideFolder(meta.originalRelativePath))
        throw DecodingError("\"originalRelativePath\" is not a path inside the import's folder");
}

} // namespace vesk
