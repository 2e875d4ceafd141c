#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Database/MediaRepository.h"
#include "Models/Uuid.h"

namespace vesk::testing {

/// Puts an import straight into the library, as ImportService records one ("imports/<UUID>/
/// original.mp4"), without its file; returns its id.
inline Uuid addImportRecord(MediaRepository &repository, const std::string &filename, double createdAt,
                            std::int64_t durationMs, std::optional<std::string> title = std::nullopt)
{
    const Uuid id = Uuid::random();
    MediaItemRecord record;
    record.id = id.lowercase();
    record.kind = MediaKind::import;
    record.createdAt = createdAt;
    record.title = std::move(title);
    record.audioRelPath = "imports/" + id.uppercase() + "/original.mp4";
    record.durationMs = durationMs;
    record.originalFilename = filename;
    repository.insertMediaItem(record);
    return id;
}

} // namespace vesk::testing
