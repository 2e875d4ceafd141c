#pragma once

#include <QString>
#include <QStringList>

#include "Permissions/PermissionBackend.h"

namespace vesk {

/// Reads the grants from the running desktop: PulseAudio (also served by PipeWire) for the
/// microphone and the system audio, the X11 display for the global hotkey and the paste.
class LinuxPermissionBackend final : public PermissionBackend {
public:
    PermissionAvailability probe() override;
    void openSettings(PermissionKind kind) override;
    void relaunchApplication() override;

    /// The program and arguments that open the settings page for `kind` on the desktop named
    /// by `currentDesktop` (the XDG_CURRENT_DESKTOP value); empty when none is known.
    static QStringList settingsCommand(PermissionKind kind, const QString &currentDesktop);
};

} // namespace vesk
