/*
 * Keeps the list in step with the library and deletes imports on request. The observation hands
 * whole lists to setItems, which is the one place that replaces items_; deletion works on the disk
 * and the repository and leaves items_ to the next delivery. ownFolder decides from the path alone
 * which folder may go.
 */
#include "Imports/ImportsManager.h"

#include <system_error>

#include "Files/MediaItemList.h"
#include "Log/Log.h"
#include "Storage/StorageManager.h"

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
    observation_ = observeMediaItems<ImportedItem>(repository_, MediaKind::import, storageRoot_, log_,
                                                   [this](QList<ImportedItem> items) { setItems(std::move(items)); });
}

void ImportsManager::setItems(QList<ImportedItem> items)
{
    // The comparison covers all fields of an item, so a delivery that changes nothing visible
    // sends no signal.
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
    // Purely textual: with the root /data, /data/imports/a1 gives imports/a1, while a folder
    // outside the root begins with ".." and fails the name test.
    const auto relative = item.directoryURL.lexically_relative(storageRoot_);
    auto component = relative.begin();
    if (component == relative.end() || *component != StorageManager::importsFolderName)
        return std::nullopt;
    ++component;
    // A file lying directly in "imports" has no second component, so the shared folder itself is
    // never returned.
    if (component == relative.end() || component->empty() || *component == "." || *component == "..")
        return std::nullopt;
    const auto folder = storageRoot_ / StorageManager::importsFolderName / *component;
    // A third component, as in imports/a1/sub, means a deeper folder, and nothing is removed.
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
    // Sent first so that a directly connected slot can let go of the file before its folder
    // disappears.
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
