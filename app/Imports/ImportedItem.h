#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include <QDateTime>
#include <QMetaType>
#include <QString>

#include "Database/Records.h"
#include "Models/Timestamp.h"
#include "Models/Uuid.h"

namespace vesk {

/// One imported audio or video file of the library as the imports list shows it.
struct ImportedItem {
    Q_GADGET
    Q_PROPERTY(QString id READ idText CONSTANT)
    Q_PROPERTY(QString originalFilename MEMBER originalFilename CONSTANT)
    Q_PROPERTY(QString path READ pathText CONSTANT)
    Q_PROPERTY(QDateTime importedAt READ importedAtTime CONSTANT)
    Q_PROPERTY(qint64 durationMs MEMBER durationMs CONSTANT)
    Q_PROPERTY(QString title READ titleText CONSTANT)
    Q_PROPERTY(bool hasTranscript MEMBER hasTranscript CONSTANT)
    Q_PROPERTY(QString displayName READ displayName CONSTANT)
    Q_PROPERTY(QString formattedDuration READ formattedDuration CONSTANT)

public:
    Uuid id;
    /// The folder that holds the copy.
    std::filesystem::path directoryURL;
    /// The name of the file as it was imported.
    QString originalFilename;
    /// The copy in the library; empty when the stored path points outside the library.
    std::filesystem::path originalURL;
    Timestamp importedAt;
    qint64 durationMs = 0;
    std::optional<QString> title;
    bool hasTranscript = false;

    /// A library row as a list entry. An id that is not a UUID gets a new random one.
    static ImportedItem fromRow(const MediaItemRow &row, const std::filesystem::path &storageRoot);

    /// The trimmed title, or the original file name when the title is absent or blank.
    QString displayName() const;
    /// "m:ss" below an hour, "h:mm:ss" from an hour on.
    QString formattedDuration() const;

    QString idText() const { return QString::fromStdString(id.lowercase()); }
    QString pathText() const { return QString::fromStdString(originalURL.string()); }
    QDateTime importedAtTime() const;
    QString titleText() const { return title.value_or(QString()); }

    friend bool operator==(const ImportedItem &, const ImportedItem &) = default;
};

} // namespace vesk

Q_DECLARE_METATYPE(vesk::ImportedItem)
