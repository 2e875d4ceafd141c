#include "UI/Shell/PermissionsGateViewModel.h"

#include "Permissions/PermissionsManager.h"
#include "UI/Shell/AppSection.h"

namespace vesk {

PermissionsGateViewModel::PermissionsGateViewModel(PermissionsManager &permissions, QObject *parent)
    : QObject(parent)
    , permissions_(permissions)
    , microphone_(PermissionKind::microphone, permissions)
    , screen_(PermissionKind::screenRecording, permissions)
    , accessibility_(PermissionKind::accessibility, permissions)
    , needsRestart_(needsRestart())
{
    for (const auto signal : {&PermissionsManager::screenRecordingChanged, &PermissionsManager::accessibilityChanged,
                              &PermissionsManager::screenRequestedThisSessionChanged,
                              &PermissionsManager::accessibilityRequestedThisSessionChanged})
        connect(&permissions_, signal, this, &PermissionsGateViewModel::reevaluateRestart);
}

QString PermissionsGateViewModel::headerIconSource() const
{
    return iconSource(QStringLiteral("lock.shield"));
}

bool PermissionsGateViewModel::needsRestart() const
{
    return (permissions_.screenRequestedThisSession() && permissions_.screenRecording() != PermissionStatus::granted)
        || (permissions_.accessibilityRequestedThisSession()
            && permissions_.accessibility() != PermissionStatus::granted);
}

void PermissionsGateViewModel::restart()
{
    permissions_.quitAndRelaunch();
}

void PermissionsGateViewModel::reevaluateRestart()
{
    const bool current = needsRestart();
    if (current == needsRestart_)
        return;
    needsRestart_ = current;
    emit needsRestartChanged();
}

} // namespace vesk
