/*
 * Carries out the menu's commands by handing them on: update checks go to the updater, whose
 * availability signal is passed through, and an import becomes two signals of the notifications
 * object.
 */
#include "UI/Shell/AppMenuViewModel.h"

#include <QCoreApplication>

#include "UI/Imports/ImportNotifications.h"
#include "UI/Shell/RootGateViewModel.h"
#include "UI/Shell/UpdaterViewModel.h"

namespace vesk {

AppMenuViewModel::AppMenuViewModel(UpdaterViewModel &updater, ImportNotifications &notifications,
                                   const RootGateViewModel &gate, QObject *parent)
    : QObject(parent)
    , updater_(updater)
    , notifications_(notifications)
    , gate_(gate)
{
    connect(&updater_, &UpdaterViewModel::canCheckForUpdatesChanged, this,
            &AppMenuViewModel::canCheckForUpdatesChanged);
}

bool AppMenuViewModel::canCheckForUpdates() const
{
    return updater_.canCheckForUpdates();
}

void AppMenuViewModel::checkForUpdates()
{
    updater_.checkForUpdates();
}

void AppMenuViewModel::importForTranscription()
{
    if (gate_.branch() != RootGateViewModel::Branch::MainWindow)
        return;
    // MainWindowViewModel selects the imports section on this signal and makes its page. The
    // second signal is queued so that it is sent only after that page exists.
    emit notifications_.selectImportsSection();
    QMetaObject::invokeMethod(
        &notifications_, [notifications = &notifications_] { emit notifications->openImportPanel(); },
        Qt::QueuedConnection);
}

void AppMenuViewModel::quit()
{
    QCoreApplication::quit();
}

} // namespace vesk
