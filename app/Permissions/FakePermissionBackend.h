#pragma once

#include <vector>

#include "Permissions/PermissionBackend.h"

namespace vesk {

/// A backend for tests: reports whatever `availability` holds and records the other calls.
class FakePermissionBackend final : public PermissionBackend {
public:
    PermissionAvailability availability;
    int probeCount = 0;
    std::vector<PermissionKind> openedSettings;
    int relaunchCount = 0;

    PermissionAvailability probe() override
    {
        ++probeCount;
        return availability;
    }
    void openSettings(PermissionKind kind) override { openedSettings.push_back(kind); }
    void relaunchApplication() override { ++relaunchCount; }
};

} // namespace vesk
