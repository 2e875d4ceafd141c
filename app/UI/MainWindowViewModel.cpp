/*
 * Keeps the sidebar's selection and derives the shown section and page title from it, while the
 * footer's update notice is read from the updater each time. Selections from QML and from import
 * notifications both pass through setSelectedIndex(), which emits the one signal that the page
 * depends on. The updater's two signals are merged into updateNoticeChanged.
 */
#include "UI/MainWindowViewModel.h"

#include <QVariantMap>

#include "Permissions/PermissionsManager.h"
#include "Settings/AppVersion.h"
#include "UI/ImportNotifications.h"
#include "UI/UpdaterViewModel.h"

namespace vesk {

MainWindowViewModel::MainWindowViewModel(PermissionsManager &permissions, UpdaterViewModel &updater,
                                         ImportNotifications &notifications, QObject *parent)
    : QObject(parent)
    , permissions_(permissions)
    , updater_(updater)
{
    connect(&updater_, &UpdaterViewModel::updateAvailableChanged, this, &MainWindowViewModel::updateNoticeChanged);
    connect(&updater_, &UpdaterViewModel::availableVersionChanged, this, &MainWindowViewModel::updateNoticeChanged);
    // The enum value serves as the row, so AppSection must keep the order of allAppSections().
    connect(&notifications, &ImportNotifications::selectImportsSection, this,
            [this] { setSelectedIndex(static_cast<int>(AppSection::imports)); });
}

QVariantList MainWindowViewModel::sections() const
{
    QVariantList result;
    for (const auto &section : allAppSections()) {
        result.append(QVariantMap{
            {QStringLiteral("rawValue"), QString::fromLatin1(section.rawValue)},
            {QStringLiteral("title"), QString::fromUtf8(section.title)},
            {QStringLiteral("iconSource"), iconSource(QString::fromLatin1(section.symbol))},
        });
    }
    return result;
}

void MainWindowViewModel::setSelectedIndex(int index)
{
    // Any index outside the list becomes -1, no selection. This comes before the comparison, so
    // that a second invalid index, say -5 after -1, emits nothing.
    if (index < 0 || index >= static_cast<int>(allAppSections().size()))
        index = -1;
    if (index == selectedIndex_)
        return;
    selectedIndex_ = index;
    emit selectionChanged();
}

AppSection MainWindowViewModel::shownSection() const
{
    // With -1 the profile page stays up although no row is selected, so the list is never indexed
    // with a negative number.
    return selectedIndex_ < 0 ? AppSection::profile : allAppSections()[static_cast<std::size_t>(selectedIndex_)].section;
}

QString MainWindowViewModel::pageTitle() const
{
    return QString::fromUtf8(info(shownSection()).title);
}

QString MainWindowViewModel::versionText() const
{
    return QStringLiteral("v") + AppVersion::current();
}

bool MainWindowViewModel::showsUpdateNotice() const
{
    return updater_.updateAvailable();
}

QString MainWindowViewModel::updateNoticeVersion() const
{
    const QString version = updater_.availableVersion();
    // No version gives an empty text rather than a lone "v"; "1.2.0" gives "v1.2.0".
    return version.isEmpty() ? QString() : QStringLiteral("v") + version;
}

void MainWindowViewModel::appeared()
{
    permissions_.refresh();
}

void MainWindowViewModel::openUpdateNotice()
{
    // Nothing is changed here: the notice follows the updater's own state through its signals.
    updater_.checkForUpdates();
}

} // namespace vesk
