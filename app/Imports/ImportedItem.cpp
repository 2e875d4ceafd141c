/*
 * Turns a library row into a list entry and derives the texts shown for it. fromRow resolves the
 * stored path first, because the folder and the fallback file name are both cut from it.
 */
#include "Imports/ImportedItem.h"

#include "Files/LibraryPath.h"
#include "Files/Recording.h"
#include "Platform/Formatters.h"

namespace vesk {

ImportedItem ImportedItem::fromRow(const MediaItemRow &row, const std::filesystem::path &storageRoot)
{
    ImportedItem item;
    item.id = Uuid::parse(row.id).value_or(Uuid::random());
    // A row whose path does not resolve still becomes an item: both paths stay empty, and so does
    // the file name unless the row has one.
    item.originalURL = resolveLibraryPath(storageRoot, row.audioRelPath).value_or(std::filesystem::path());
    item.directoryURL = item.originalURL.parent_path();
    item.originalFilename = QString::fromStdString(row.originalFilename.value_or(item.originalURL.filename().string()));
    item.importedAt = fromSecondsSince1970(row.createdAt);
    item.durationMs = row.durationMs;
    if (row.title)
        item.title = QString::fromStdString(*row.title);
    item.hasTranscript = row.hasTranscript;
    return item;
}

QString ImportedItem::displayName() const
{
    const QString trimmed = titleText().trimmed();
    return trimmed.isEmpty() ? originalFilename : trimmed;
}

QString ImportedItem::formattedDuration() const
{
    return format::durationMs(durationMs);
}

QDateTime ImportedItem::importedAtTime() const
{
    return listDateTime(importedAt);
}

} // namespace vesk
