/*
 * Picks the top-level branch: onboarding until completed, then the permissions gate until all are
 * granted, then the main window. Permission changes and finished onboarding both end in
 * reevaluate(), which signals only a real change of branch.
 */
#include "UI/RootGateViewModel.h"

#include <QSettings>

#include "Permissions/PermissionsManager.h"

namespace vesk {

// branch() reads permissions_ and onboardingDone_, so the class must declare both before branch_.
RootGateViewModel::RootGateViewModel(PermissionsManager &permissions, QObject *parent)
    : QObject(parent)
    , permissions_(permissions)
    , onboardingDone_(QSettings().value(QLatin1String(onboardingDoneKey), false).toBool())
    , branch_(branch())
{
    connect(&permissions_, &PermissionsManager::allPermissionsGrantedChanged, this, &RootGateViewModel::reevaluate);
}

RootGateViewModel::Branch RootGateViewModel::branch() const
{
    if (!onboardingDone_)
        return Branch::Onboarding;
    if (!permissions_.allPermissionsGranted())
        return Branch::PermissionsGate;
    return Branch::MainWindow;
}

void RootGateViewModel::completeOnboarding()
{
    QSettings().setValue(QLatin1String(onboardingDoneKey), true);
    onboardingDone_ = true;
    reevaluate();
}

void RootGateViewModel::refreshPermissions()
{
    permissions_.refresh();
}

void RootGateViewModel::reevaluate()
{
    const Branch current = branch();
    if (current == branch_)
        return;
    branch_ = current;
    emit branchChanged();
}

} // namespace vesk
