#pragma once

#include <functional>

#include "Permissions/PermissionStatus.h"

namespace vesk {

/// What the desktop offers right now for each of the three grants.
struct PermissionAvailability {
    /// The sound server lets the application record. Whether a microphone is plugged in is no
    /// grant: without one, recording waits for a device ("Connect a microphone first").
    bool microphone = false;
    /// The default output device has a monitor to record the system audio from.
    bool systemAudio = false;
    /// An X11 display with XInput2 (2.1 or later) and XTEST, for the global hotkey and the paste.
    bool keyboardControl = false;
};

/// The platform behind PermissionsManager: reading what is available, opening the desktop's
/// settings and starting the application anew.
class PermissionBackend {
public:
    virtual ~PermissionBackend() = default;

    /// What is known now; never waits long (the screens call it on the UI thread).
    virtual PermissionAvailability probe() = 0;
    /// `listener` is called, on any thread, when what probe() reports may have changed
    /// without being asked (an answer that came in the background).
    virtual void setChangeListener(std::function<void()> listener) { (void)listener; }
    /// Opens the desktop's settings page for that grant where one is known; otherwise nothing.
    virtual void openSettings(PermissionKind kind) = 0;
    /// Starts a new instance of the application, then asks this one to quit.
    virtual void relaunchApplication() = 0;
};

} // namespace vesk
