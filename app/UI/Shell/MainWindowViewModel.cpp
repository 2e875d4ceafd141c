/*
 * Keeps the selected section of the main window and the view model of the page shown for it. A
 * selection, from the sidebar index or from the import signal, goes through setSelectedIndex,
 * which has the page factory make a new page only when the shown section changes. appeared() makes
 * the page regardless.
 */
#include "UI/Shell/MainWindowViewModel.h"

#include <QVariantMap>

#include "Permissions/PermissionsManager.h"
#include "Settings/AppVersion.h"
#include "UI/Imports/ImportNotifications.h"
#include "UI/Shell/UpdaterViewModel.h"

namespace vesk {

MainWindowViewModel::MainWindowViewModel(PermissionsManager &permissions, UpdaterViewModel &updater,
                                         ImportNotifications &notifications, PageFactory pages, QObject *parent)
    : QObject(parent)
    , permissions_(permissions)
    , updater_(updater)
    , pages_(std::move(pages))
{
    connect(&updater_, &UpdaterViewModel::updateAvailableChanged, this, &MainWindowViewModel::updateNoticeChanged);
    connect(&updater_, &UpdaterViewModel::availableVersionChanged, this, &MainWindowViewModel::updateNoticeChanged);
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
    // Anything out of range, such as 7 with seven sections, becomes -1, no selection, for which
    // shownSection gives the profile.
    if (index < 0 || index >= static_cast<int>(allAppSections().size()))
        index = -1;
    if (index == selectedIndex_)
        return;
    selectedIndex_ = index;
    emit selectionChanged();
    // Going from 0 to -1 changes the selection but shows the profile both times, so the page and
    // its state are kept.
    if (shownSection() != pageSection_)
        rebuildPage();
}

MainWindowViewModel::~MainWindowViewModel() = default;

void MainWindowViewModel::rebuildPage()
{
    // The QML of the old page hears of the change before its view model goes.
    pageSection_ = shownSection();
    page_.reset();
    // Without a factory, or when it returns null, page_ stays empty and pageKind() gives an empty
    // string.
    if (pages_) {
        if (std::unique_ptr<QObject> made = pages_(pageSection_))
            page_.reset(made.release());
    }
    emit pageChanged();
}

QString MainWindowViewModel::pageKind() const
{
    return page_ ? QString::fromLatin1(info(pageSection_).rawValue) : QString();
}

AppSection MainWindowViewModel::shownSection() const
{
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
    return version.isEmpty() ? QString() : QStringLiteral("v") + version;
}

void MainWindowViewModel::appeared()
{
    permissions_.refresh();
    // Set directly because setSelectedIndex returns early on an unchanged index and skips the
    // rebuild for an unchanged section; here the page must be made in any case.
    if (selectedIndex_ != 0) {
        selectedIndex_ = 0;
        emit selectionChanged();
    }
    rebuildPage();
    emit contentShown();
}

void MainWindowViewModel::commitPage()
{
    // The slot is optional, so pages without it are passed over. The direct call means the typed
    // input has been handled when this returns.
    if (page_ && page_->metaObject()->indexOfSlot("commitTypedInput()") >= 0)
        QMetaObject::invokeMethod(page_.get(), "commitTypedInput", Qt::DirectConnection);
}

void MainWindowViewModel::openUpdateNotice()
{
    updater_.checkForUpdates();
}

} // namespace vesk
