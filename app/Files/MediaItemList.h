#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include <QList>

#include <spdlog/logger.h>

#include "Database/MediaRepository.h"
#include "Database/Observation.h"
#include "Platform/UiThreadExecutor.h"

namespace vesk {

/// Observes the library items of one kind as a list of `Item` (made by
/// `Item::fromRow(row, storageRoot)`), delivered to `onList` on the UI thread at the start and
/// after every change. A failed observation is logged to `log`. The lists of recordings and
/// of imports are both kept this way.
template <typename Item>
db::Observation observeMediaItems(MediaRepository &repository, MediaKind kind, std::filesystem::path storageRoot,
                                  std::shared_ptr<spdlog::logger> log, std::function<void(QList<Item>)> onList)
{
    return repository.mediaItemRows(
        kind, uiThreadExecutor(),
        [storageRoot = std::move(storageRoot), onList = std::move(onList)](std::vector<MediaItemRow> rows) {
            QList<Item> items;
            items.reserve(qsizetype(rows.size()));
            for (const auto &row : rows)
                items.append(Item::fromRow(row, storageRoot));
            onList(std::move(items));
        },
        [log = std::move(log)](const db::DatabaseError &error) { log->error("observation failed: {}", error.what()); });
}

} // namespace vesk
