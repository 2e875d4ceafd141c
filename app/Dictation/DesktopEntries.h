#pragma once

#include <optional>

#include <QString>
#include <QStringList>

namespace vesk {

/// The installed applications' desktop entries, the ".desktop" files in the "applications"
/// folders of the XDG data folders ($XDG_DATA_HOME, then $XDG_DATA_DIRS).
class DesktopEntries {
public:
    /// The folders searched, most important first, from the environment as it is now.
    static QStringList applicationFolders();

    /// The name of the application whose windows have the class `windowClass` (instance
    /// `windowInstance`): the entry that names that class as its StartupWMClass, else the
    /// entry whose file name is the class or the instance, ignoring case. The name is the
    /// entry's Name in the current language when it has one. Nothing when no entry matches.
    static std::optional<QString> applicationName(const QString &windowClass, const QString &windowInstance);
};

} // namespace vesk
