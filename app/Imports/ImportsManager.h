#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include <QList>
#include <QObject>

#include <spdlog/logger.h>

#include "Database/MediaRepository.h"
#include "Database/Observation.h"
#include "Imports/ImportedItem.h"
#include "Storage/StorageManager.h"

namespace vesk {

/// The list of imported files. `items` mirrors the library's import items, newest first,
/// through a change observation; new imports arrive from ImportService the same way.
/// Deleting an item removes its own folder under "imports" and then its library item; a
/// folder anywhere else is never removed. Lives on the UI thread; failures of the library
/// are logged ("observation failed: …", "delete failed: …"), never thrown.
class ImportsManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<vesk::ImportedItem> items READ items NOTIFY itemsChanged)

public:
    ImportsManager(MediaRepository &repository, std::filesystem::path storageRoot, QObject *parent = nullptr);

    const QList<ImportedItem> &items() const { return items_; }
    /// Where ImportService puts new imports: "imports" under the storage root.
    std::filesystem::path importsFolder() const { return storageRoot_ / StorageManager::importsFolderName; }

    /// Removes the item's import folder, then its library item.
    Q_INVOKABLE void deleteItem(const vesk::ImportedItem &item);
    /// Removes the import folders of the listed items, then every import item of the library.
    Q_INVOKABLE void deleteAll();

signals:
    void itemsChanged();
    /// The item is about to be deleted (its file is still there).
    void itemDeleting(const vesk::Uuid &id);

private:
    void startObserving();
    void setItems(QList<ImportedItem> items);
    /// The item's own folder directly inside "imports", when its copy lies in one.
    std::optional<std::filesystem::path> ownFolder(const ImportedItem &item) const;
    /// Removes the item's own folder, if it has one; a failure is logged.
    void removeOwnFolder(const ImportedItem &item) const;

    MediaRepository &repository_;
    std::filesystem::path storageRoot_;
    QList<ImportedItem> items_;
    db::Observation observation_;
    std::shared_ptr<spdlog::logger> log_;
};

} // namespace vesk
