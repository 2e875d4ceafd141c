/*
 * Converts library rows into list entries and derives the texts shown for them. fromRow puts
 * fallbacks in place of an unusable id or path, so such a row still yields an entry.
 */
#include "Files/Recording.h"

#include "Files/LibraryPath.h"
#include "Platform/Formatters.h"

namespace vesk {

Recording Recording::fromRow(const MediaItemRow &row, const std::filesystem::path &storageRoot)
{
    Recording recording;
    // A malformed id gets a different value on each call, so two conversions of the same row
    // compare unequal.
    recording.id = Uuid::parse(row.id).value_or(Uuid::random());
    recording.url = resolveLibraryPath(storageRoot, row.audioRelPath).value_or(std::filesystem::path());
    recording.date = fromSecondsSince1970(row.createdAt);
    recording.duration = double(row.durationMs) / 1000.0;
    recording.size = row.audioSizeBytes;
    if (row.title)
        recording.title = QString::fromStdString(*row.title);
    recording.hasTranscript = row.hasTranscript;
    recording.multichannel = row.multichannel;
    return recording;
}

QString Recording::displayName() const
{
    const QString trimmed = titleText().trimmed();
    return trimmed.isEmpty() ? format::mediumDateTime(dateTime()) : trimmed;
}

QString Recording::formattedDuration() const
{
    // Durations come from whole milliseconds; guard anyway before turning them into integers.
    if (!(duration >= 0) || duration > 9.2e15)
        return format::duration(0);
    // The cast drops the fraction: 59999 ms is held as 59.999 and formatted as 59 seconds, not
    // rounded up to a minute.
    return format::duration(static_cast<std::int64_t>(duration));
}

QDateTime Recording::dateTime() const
{
    return listDateTime(date);
}

QDateTime listDateTime(Timestamp time)
{
    return QDateTime::fromMSecsSinceEpoch(millisecondsFromSeconds(secondsSince1970(time)));
}

} // namespace vesk
