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

/// One meeting recording of the library as the recordings list shows it.
struct Recording {
    Q_GADGET
    Q_PROPERTY(QString id READ idText CONSTANT)
    Q_PROPERTY(QString path READ pathText CONSTANT)
    Q_PROPERTY(QDateTime date READ dateTime CONSTANT)
    Q_PROPERTY(double duration MEMBER duration CONSTANT)
    Q_PROPERTY(qint64 size MEMBER size CONSTANT)
    Q_PROPERTY(QString title READ titleText CONSTANT)
    Q_PROPERTY(bool hasTranscript MEMBER hasTranscript CONSTANT)
    Q_PROPERTY(bool multichannel MEMBER multichannel CONSTANT)
    Q_PROPERTY(QString displayName READ displayName CONSTANT)
    Q_PROPERTY(QString formattedDuration READ formattedDuration CONSTANT)

public:
    Uuid id;
    /// The audio file: the storage root joined with the item's relative path; empty when the
    /// stored path points outside the library.
    std::filesystem::path url;
    Timestamp date;
    /// Seconds.
    double duration = 0;
    /// Bytes, as registered.
    std::int64_t size = 0;
    std::optional<QString> title;
    bool hasTranscript = false;
    bool multichannel = false;

    /// A library row as a list entry. An id that is not a UUID gets a new random one.
    static Recording fromRow(const MediaItemRow &row, const std::filesystem::path &storageRoot);

    /// The trimmed title, or the date (medium date, short time, the user's locale) when the
    /// title is absent or blank.
    QString displayName() const;
    /// "m:ss" below an hour, "h:mm:ss" from an hour on.
    QString formattedDuration() const;

    QString idText() const { return QString::fromStdString(id.lowercase()); }
    QString pathText() const { return QString::fromStdString(url.string()); }
    QDateTime dateTime() const;
    QString titleText() const { return title.value_or(QString()); }

    friend bool operator==(const Recording &, const Recording &) = default;
};

/// A library time as the lists hand it on, to the millisecond.
QDateTime listDateTime(Timestamp time);

} // namespace vesk

Q_DECLARE_METATYPE(vesk::Recording)
