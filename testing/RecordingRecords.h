#pragma once

#include <cstdint>
#include <string>

#include "Database/MediaRepository.h"
#include "Models/Uuid.h"

namespace vesk::testing {

/// Puts a recording straight into the library, as the recorder registers one
/// ("recordings/<id>.m4a"), without its file; returns its id.
inline Uuid addRecordingRecord(MediaRepository &repository, const std::string &title, double createdAt,
                               std::int64_t durationMs)
{
    const Uuid id = Uuid::random();
    MediaItemRecord record;
    record.id = id.lowercase();
    record.kind = MediaKind::recording;
    record.createdAt = createdAt;
    record.title = title;
    record.audioRelPath = "recordings/" + record.id + ".m4a";
    record.durationMs = durationMs;
    repository.insertMediaItem(record);
    return id;
}

} // namespace vesk::testing
