/*
 * Turns numbers, durations, dates and sizes into the texts shown to the user. Doubles pass through
 * one clamping helper before integer arithmetic splits them into fields, and the two minute texts
 * share one rounding helper. Dates and file sizes construct a QLocale on each call, so they follow
 * the default locale set at that moment; the rest builds its digits without one. Nothing is kept
 * between calls.
 */
#include "Platform/Formatters.h"

#include <algorithm>
#include <cmath>

#include <QLocale>
#include <QRegularExpression>

namespace vesk::format {

namespace {

/// Whole units of a double: truncated toward zero, NaN and negatives as 0, clamped far below
/// the integer's limit.
std::int64_t wholeUnits(double value)
{
    // Below 2^53, so whole values up to here are exact in a double, and the cast cannot overflow
    // even for infinity.
    constexpr double limit = 9.0e15;
    // Written as a negation because comparisons with NaN are false: `value <= 0` would let NaN
    // reach the cast.
    if (!(value > 0))
        return 0;
    return static_cast<std::int64_t>(std::min(value, limit));
}

/// Seconds as minutes, rounded to the nearest whole minute, halves away from zero.
std::int64_t roundedMinutes(std::int64_t seconds)
{
    // 89 seconds are 1.48 and give 1, 90 are 1.5 and give 2. The cast also turns the negative zero
    // from -29 seconds into a plain 0.
    return static_cast<std::int64_t>(std::round(double(seconds) / 60.0));
}

// Two is a minimum width: 7 becomes "07", while 100 stays "100", which lets the hours of a clock
// grow.
QString twoDigits(std::int64_t value)
{
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

} // namespace

QString clock(double seconds)
{
    // Truncating once, before the split, keeps the fields consistent: 3599.99 becomes 3599 and
    // reads 00:59:59.
    const std::int64_t whole = wholeUnits(seconds);
    return twoDigits(whole / 3600) + QLatin1Char(':') + twoDigits((whole % 3600) / 60) + QLatin1Char(':')
         + twoDigits(whole % 60);
}

QString duration(std::int64_t seconds)
{
    // The remainder of a negative number is negative in C++, so clamping has to come before the
    // fields are taken.
    seconds = std::max<std::int64_t>(seconds, 0);
    const std::int64_t minutes = (seconds % 3600) / 60;
    const std::int64_t rest = seconds % 60;
    if (seconds < 3600)
        return QString::number(seconds / 60) + QLatin1Char(':') + twoDigits(rest);
    return QString::number(seconds / 3600) + QLatin1Char(':') + twoDigits(minutes) + QLatin1Char(':') + twoDigits(rest);
}

QString durationMs(std::int64_t milliseconds)
{
    return duration(std::max<std::int64_t>(milliseconds, 0) / 1000);
}

QString mediumDateTime(const QDateTime &dateTime)
{
    // Qt has no medium style: the locale's long date without the weekday and with abbreviated
    // month names comes closest.
    const QLocale locale;
    QString format = locale.dateFormat(QLocale::LongFormat);
    // The punctuation and spaces after the weekday go with it: "dddd, MMMM d, yyyy" becomes "MMMM
    // d, yyyy".
    format.remove(QRegularExpression(QStringLiteral("dddd[,.]?\\s*")));
    format.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    // Date and time are both taken from this one local value, since the conversion can move the
    // date across midnight.
    const QDateTime local = dateTime.toLocalTime();
    return locale.toString(local.date(), format) + QLatin1Char(' ') + locale.toString(local.time(), QLocale::ShortFormat);
}

QString fileSize(std::int64_t bytes)
{
    const QLocale locale;
    if (bytes <= 0)
        return QStringLiteral("Zero KB");
    if (bytes == 1)
        return QStringLiteral("1 byte");
    if (bytes < 1000)
        return locale.toString(qlonglong(bytes)) + QStringLiteral(" bytes");
    struct Unit {
        double size;
        const char *name;
        int decimals;
    };
    // Must stay in ascending order: the loop keeps the last unit whose threshold is met. Each size
    // also has its own number of decimals at most.
    static constexpr Unit units[] = {{1e3, "KB", 0}, {1e6, "MB", 1}, {1e9, "GB", 2}, {1e12, "TB", 2}};
    const Unit *unit = &units[0];
    // 999,999 bytes round up to "1 MB", not "1,000 KB".
    for (const Unit &candidate : units)
        if (double(bytes) >= candidate.size * 0.9995)
            unit = &candidate;
    const double value = double(bytes) / unit->size;
    // A whole value drops its decimals: "2 MB", not "2.0 MB".
    const double scale = std::pow(10.0, unit->decimals);
    // Rounding comes before the test for a whole value, so 1,999,999 bytes, 1.999999 MB, become
    // 2.0 and read "2 MB".
    const double rounded = std::round(value * scale) / scale;
    const int decimals = rounded == std::floor(rounded) ? 0 : unit->decimals;
    QString number = locale.toString(rounded, 'f', decimals);
    // Whole values have lost their decimals by now, so at most one zero is left to drop: "1.20"
    // becomes "1.2".
    if (decimals > 1 && number.endsWith(QLatin1Char('0')))
        number.chop(1);
    return number + QLatin1Char(' ') + QLatin1String(unit->name);
}

QString minutesLeft(std::optional<std::int64_t> seconds)
{
    // No value means no limit; a stored zero is a real amount and reads "0 min left".
    if (!seconds)
        return QStringLiteral("Unlimited");
    return QString::number(roundedMinutes(*seconds)) + QStringLiteral(" min left");
}

QString minutesRemaining(std::optional<std::int64_t> seconds)
{
    if (!seconds)
        return QStringLiteral("Unlimited");
    return QString::number(roundedMinutes(*seconds)) + QStringLiteral(" min remaining");
}

QString tenthsOfSeconds(double seconds)
{
    // nearbyint rounds a half to even, as printf does.
    const std::int64_t tenths = wholeUnits(std::nearbyint(seconds * 10.0));
    // Splitting an already rounded count of tenths carries correctly: 59.96 gives 600 tenths,
    // hence "60.0s".
    return QString::number(tenths / 10) + QLatin1Char('.') + QString::number(tenths % 10) + QLatin1Char('s');
}

QString percent(double fraction)
{
    // There is no upper cap at 100: a fraction of 1.5 reads "150%".
    return QString::number(wholeUnits(fraction * 100.0)) + QLatin1Char('%');
}

QString relativeTime(Timestamp time, Timestamp now)
{
    const double offset = secondsSince1970(time) - secondsSince1970(now);
    const std::int64_t seconds = wholeUnits(std::abs(offset));
    // Also catches NaN, which counts as 0, and guarantees at least one second below, so the unit
    // search always finds an entry.
    if (seconds < 1)
        return QStringLiteral("now");
    constexpr std::int64_t minute = 60, hour = 60 * minute, day = 24 * hour;
    struct Unit {
        std::int64_t size;
        const char *one;
        const char *many;
    };
    // Must stay in descending order and end with 1: the search takes the first unit that fits. 29
    // days are under a month, so they read as 4 weeks.
    static constexpr Unit units[] = {
        {365 * day, "yr.", "yr."}, {30 * day, "mo.", "mo."}, {7 * day, "wk.", "wk."}, {day, "day", "days"},
        {hour, "hr.", "hr."},      {minute, "min.", "min."}, {1, "sec.", "sec."},
    };
    const Unit &unit = *std::find_if(std::begin(units), std::end(units),
                                     [&](const Unit &candidate) { return seconds >= candidate.size; });
    const std::int64_t count = seconds / unit.size;
    const QString amount = QString::number(count) + QLatin1Char(' ') + QLatin1String(count == 1 ? unit.one : unit.many);
    return offset < 0 ? amount + QStringLiteral(" ago") : QStringLiteral("in ") + amount;
}

} // namespace vesk::format
