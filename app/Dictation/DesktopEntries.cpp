/*
 * Builds an index of desktop entries on a pool thread and answers window-class look-ups from it on
 * the object's own thread. A directory change starts a delay timer, whose end renews the watches
 * and scans all folders again. The finished list comes back as a queued call and replaces the old
 * one whole, so a look-up sees either the previous index or the new one. A reading overtaken by a
 * later one is dropped.
 */
#include "Dictation/DesktopEntries.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLocale>
#include <QPointer>
#include <QSet>
#include <QThreadPool>

namespace vesk {

namespace {

/// The keys of a file's [Desktop Entry] group.
QHash<QString, QString> readDesktopEntry(const QString &path)
{
    QHash<QString, QString> keys;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return keys;
    bool inEntry = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            // Any other group header, such as "[Desktop Action new]", ends the entry's group, so
            // an action's Name cannot overwrite the application's.
            inEntry = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        // Only the first "=" splits the line: "Exec=app --x=1" gives the value "app --x=1". A line
        // without one, or with nothing before it, is skipped below.
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (!inEntry || line.startsWith(QLatin1Char('#')) || equals <= 0)
            continue;
        QString value = line.mid(equals + 1).trimmed();
        value.replace(QLatin1String("\\s"), QLatin1String(" "));
        keys.insert(line.left(equals).trimmed(), value);
    }
    return keys;
}

std::optional<QString> localizedName(const QHash<QString, QString> &keys)
{
    const QString locale = QLocale::system().name();   // "de_DE"
    const QString language = locale.section(QLatin1Char('_'), 0, 0);
    // For "de_DE" the order is Name[de_DE], Name[de], then plain Name; an empty translation falls
    // through to the next.
    for (const QString &key : {QStringLiteral("Name[%1]").arg(locale), QStringLiteral("Name[%1]").arg(language)}) {
        if (keys.contains(key) && !keys.value(key).isEmpty())
            return keys.value(key);
    }
    const QString name = keys.value(QStringLiteral("Name"));
    return name.isEmpty() ? std::nullopt : std::optional(name);
}

using Entry = DesktopEntries::Entry;

/// Every visible entry, each id once: the first folder that has it wins.
QList<Entry> allEntries(const QStringList &folders)
{
    QList<Entry> entries;
    QSet<QString> seen;
    for (const QString &folder : folders) {
        QDirIterator files(folder, {QStringLiteral("*.desktop")}, QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString path = files.next();
            // The id comes from the path below the folder: "vendor/term.desktop" becomes
            // "vendor-term".
            QString id = QDir(folder).relativeFilePath(path);
            id.chop(int(qstrlen(".desktop")));
            id.replace(QLatin1Char('/'), QLatin1Char('-'));
            if (seen.contains(id))
                continue;
            // Marked as seen before the visibility check, so that a user's copy with Hidden=true
            // also hides the system's entry of the same id.
            seen.insert(id);
            Entry entry{id, readDesktopEntry(path)};
            if (entry.keys.value(QStringLiteral("Hidden")) == QLatin1String("true") ||
                entry.keys.value(QStringLiteral("Type"), QStringLiteral("Application")) != QLatin1String("Application"))
                continue;
            entries.append(std::move(entry));
        }
    }
    return entries;
}

bool idNames(const QString &id, const QString &name)
{
    // Without this check an empty class or instance would match an id that ends in a dot.
    if (name.isEmpty())
        return false;
    // "org.example.Editor" matches both its full id and "editor", its last part.
    return id.compare(name, Qt::CaseInsensitive) == 0 ||
           id.section(QLatin1Char('.'), -1).compare(name, Qt::CaseInsensitive) == 0;
}

} // namespace

/// A burst of changes (a package installing many entries) is read once.
constexpr int changeDelayMs = 500;

DesktopEntries::DesktopEntries(QObject *parent)
    : QObject(parent)
    , folders_(applicationFolders())
{
    changeDelay_.setSingleShot(true);
    changeDelay_.setInterval(changeDelayMs);
    connect(&changeDelay_, &QTimer::timeout, this, &DesktopEntries::read);
    // Starting a running timer restarts it, so the reading comes 500 ms after the last change of a
    // burst, not after the first.
    connect(&watcher_, &QFileSystemWatcher::directoryChanged, &changeDelay_, qOverload<>(&QTimer::start));
    read();
}

DesktopEntries::~DesktopEntries() = default;

void DesktopEntries::read()
{
    // Watching begins before the scan, so a change made during the scan still triggers another
    // reading.
    watch();
    // If reading 2 starts while reading 1 is scanning, the result of 1 finds reading_ at 2 and is
    // discarded without a loaded signal.
    const std::uint64_t reading = ++reading_;
    // The task gets copies of the folder list and the number, so the scan touches no member from
    // the pool thread.
    QThreadPool::globalInstance()->start([self = QPointer(this), folders = folders_, reading] {
        auto entries = std::make_shared<const QList<Entry>>(allEntries(folders));
        QMetaObject::invokeMethod(
            self, [self, entries, reading] {
                // A reading started later has newer entries.
                if (!self || reading != self->reading_)
                    return;
                self->entries_ = entries;
                emit self->loaded();
            },
            Qt::QueuedConnection);
    });
}

void DesktopEntries::watch()
{
    // Each folder and its sub-folders; a folder that does not exist yet is seen through its
    // parent once it is made.
    QStringList paths;
    for (const QString &folder : folders_) {
        if (!QFileInfo(folder).isDir()) {
            paths << QFileInfo(folder).path();
            continue;
        }
        paths << folder;
        QDirIterator folders(folder, QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (folders.hasNext())
            paths << folders.next();
    }
    // The watches are rebuilt from nothing, which brings in new sub-folders and drops parents no
    // longer needed. Qt warns when given an empty list, hence both checks.
    if (!watcher_.directories().isEmpty())
        watcher_.removePaths(watcher_.directories());
    // The parent of a missing folder may be missing too, and such a path cannot be watched.
    paths.removeIf([](const QString &path) { return !QFileInfo(path).isDir(); });
    if (!paths.isEmpty())
        watcher_.addPaths(paths);
}

QStringList DesktopEntries::applicationFolders()
{
    QString home = qEnvironmentVariable("XDG_DATA_HOME");
    if (home.isEmpty())
        home = QDir::homePath() + QStringLiteral("/.local/share");
    QString dirs = qEnvironmentVariable("XDG_DATA_DIRS");
    if (dirs.isEmpty())
        dirs = QStringLiteral("/usr/local/share:/usr/share");
    QStringList folders{home + QStringLiteral("/applications")};
    // An empty part, as in "/a::/b", would otherwise add "/applications" at the root.
    for (const QString &dir : dirs.split(QLatin1Char(':'), Qt::SkipEmptyParts))
        folders.append(dir + QStringLiteral("/applications"));
    return folders;
}

std::optional<QString> DesktopEntries::applicationName(const QString &windowClass,
                                                      const QString &windowInstance) const
{
    if (!entries_)
        return std::nullopt;
    const QList<Entry> &entries = *entries_;
    // This pass covers all entries before file names are tried, so a StartupWMClass match in a
    // late folder beats an id match in an early one. Unlike the ids, the class is compared with
    // its case. The first match ends the search, even if that entry has no name.
    for (const Entry &entry : entries) {
        if (!windowClass.isEmpty() && entry.keys.value(QStringLiteral("StartupWMClass")) == windowClass)
            return localizedName(entry.keys);
    }
    for (const Entry &entry : entries) {
        if (idNames(entry.id, windowClass) || idNames(entry.id, windowInstance))
            return localizedName(entry.keys);
    }
    return std::nullopt;
}

} // namespace vesk
