#include "UI/Shell/RootGateViewModel.h"

#include "Permissions/PermissionsManager.h"
#include "Settings/AppSettings.h"

namespace vesk {

RootGateViewModel::RootGateViewModel(PermissionsManager &permissions, AppSettings &settings, QObject *parent)
    : QObject(parent)
    , permissions_(permissions)
    , settings_(settings)
    , onboardingDone_(settings_.onboardingDone())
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
    settings_.setOnboardingDone();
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
