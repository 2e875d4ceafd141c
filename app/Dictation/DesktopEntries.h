#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include <QFileSystemWatcher>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

namespace vesk {

/// The installed applications' desktop entries, the ".desktop" files in the "applications"
/// folders of the XDG data folders ($XDG_DATA_HOME, then $XDG_DATA_DIRS), as an index read in
/// the background: once when made, again whenever one of the folders changes (an entry added,
/// removed, or replaced as package managers replace files). A look-up reads
/// only the index, so it costs nothing at a hotkey press. Used on the thread it was made on.
class DesktopEntries final : public QObject {
    Q_OBJECT

public:
    /// Starts reading the folders of the environment as it is now.
    explicit DesktopEntries(QObject *parent = nullptr);
    ~DesktopEntries() override;

    /// The folders searched, most important first, from the environment as it is now.
    static QStringList applicationFolders();

    /// True once the first reading has ended.
    bool isLoaded() const { return entries_ != nullptr; }

    /// The name of the application whose windows have the class `windowClass` (instance
    /// `windowInstance`): the entry that names that class as its StartupWMClass, else the
    /// entry whose file name is the class or the instance, ignoring case. The name is the
    /// entry's Name in the current language when it has one. Nothing when no entry matches or
    /// the index is not read yet.
    std::optional<QString> applicationName(const QString &windowClass, const QString &windowInstance) const;

    struct Entry {
        QString id;   // the file's desktop-file id, "org.example.Editor"
        QHash<QString, QString> keys;
    };

signals:
    /// After each reading of the folders.
    void loaded();

private:
    void read();
    void watch();

    QStringList folders_;
    std::shared_ptr<const QList<Entry>> entries_;
    std::uint64_t reading_ = 0;
    QFileSystemWatcher watcher_;
    QTimer changeDelay_;
};

} // namespace vesk
