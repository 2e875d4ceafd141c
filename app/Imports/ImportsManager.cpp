#include "Imports/ImportsManager.h"

#include <system_error>


#include "Log/Log.h"
#include "Platform/UiThreadExecutor.h"

namespace vesk {

ImportsManager::ImportsManager(MediaRepository &repository, std::filesystem::path storageRoot, QObject *parent)
    : QObject(parent)
    , repository_(repository)
    , storageRoot_(std::move(storageRoot))
    , log_(log::logger("com.getvesk.import", "ImportsManager"))
{
    startObserving();
}

void ImportsManager::startObserving()
{
    observation_ = repository_.mediaItemRows(
        MediaKind::import, uiThreadExecutor(),
        [this](std::vector<MediaItemRow> rows) {
            QList<ImportedItem> items;
            items.reserve(qsizetype(rows.size()));
            for (const auto &row : rows)
                items.append(ImportedItem::fromRow(row, storageRoot_));
            setItems(std::move(items));
        },
        [this](const db::DatabaseError &error) { log_->error("observation failed: {}", error.what()); });
}

void ImportsManager::setItems(QList<ImportedItem> items)
{
    if (items == items_)
        return;
    items_ = std::move(items);
    emit itemsChanged();
}

std::optional<std::filesystem::path> ImportsManager::ownFolder(const ImportedItem &item) const
{
    // originalURL is empty or lies inside the storage root; the copy must sit in a folder
    // of its own directly inside "imports" (imports/<folder>/<file>), which is what goes.
    if (item.originalURL.empty())
        return std::nullopt;
    const auto relative = item.directoryURL.lexically_relative(storageRoot_);
    auto component = relative.begin();
    if (component == relative.end() || *component != "imports")
        return std::nullopt;
    ++component;
    if (component == relative.end() || component->empty() || *component == "." || *component == "..")
        return std::nullopt;
    const auto folder = storageRoot_ / "imports" / *component;
    if (++component != relative.end())
        return std::nullopt;
    return folder;
}

void ImportsManager::removeOwnFolder(const ImportedItem &item) const
{
    if (const auto folder = ownFolder(item)) {
        std::error_code error;
        std::filesystem::remove_all(*folder, error);
        if (error)
            log_->error("delete failed: cannot remove {}: {}", folder->string(), error.message());
    }
}

void ImportsManager::deleteItem(const ImportedItem &item)
{
    emit itemDeleting(item.id);
    removeOwnFolder(item);
    try {
        repository_.deleteMediaItem(item.id);
    } catch (const std::exception &error) {
        log_->error("delete failed: {}", error.what());
    }
}

void ImportsManager::deleteAll()
{
    for (const auto &item : items_) {
        emit itemDeleting(item.id);
        removeOwnFolder(item);
    }
    try {
        repository_.deleteAllMediaItems(MediaKind::import);
    } catch (const std::exception &error) {
        // The rows stay; the list keeps showing them.
        log_->error("delete failed: {}", error.what());
    }
}

} // namespace vesk
