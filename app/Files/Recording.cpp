#include "Files/Recording.h"

#include <QLocale>
#include <QRegularExpression>

#include "Files/LibraryPath.h"

namespace vesk {

Recording Recording::fromRow(const MediaItemRow &row, const std::filesystem::path &storageRoot)
{
    Recording recording;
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
    return trimmed.isEmpty() ? mediumDateTimeText(dateTime()) : trimmed;
}

QString Recording::formattedDuration() const
{
    // Durations come from whole milliseconds; guard anyway before turning them into integers.
    if (!(duration >= 0) || duration > 9.2e15)
        return durationText(0);
    return durationText(static_cast<std::int64_t>(duration));
}

QDateTime Recording::dateTime() const
{
    return listDateTime(date);
}

QDateTime listDateTime(Timestamp time)
{
    return QDateTime::fromMSecsSinceEpoch(millisecondsFromSeconds(secondsSince1970(time)));
}

QString mediumDateTimeText(const QDateTime &dateTime)
{
    // The locale's long date without the weekday and with abbreviated month names.
    const QLocale locale;
    QString format = locale.dateFormat(QLocale::LongFormat);
    format.remove(QRegularExpression(QStringLiteral("dddd[,.]?\\s*")));
    format.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    return locale.toString(dateTime.toLocalTime().date(), format) + QLatin1Char(' ')
         + locale.toString(dateTime.toLocalTime().time(), QLocale::ShortFormat);
}

QString durationText(std::int64_t seconds)
{
    const std::int64_t hours = seconds / 3600;
    const std::int64_t minutes = (seconds % 3600) / 60;
    const std::int64_t rest = seconds % 60;
    const auto twoDigits = [](std::int64_t value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); };
    if (seconds < 3600)
        return QString::number(minutes) + QLatin1Char(':') + twoDigits(rest);
    return QString::number(hours) + QLatin1Char(':') + twoDigits(minutes) + QLatin1Char(':') + twoDigits(rest);
}

} // namespace vesk
