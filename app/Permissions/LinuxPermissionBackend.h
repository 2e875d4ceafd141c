#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <QString>
#include <QStringList>

#include "Permissions/PermissionBackend.h"

namespace vesk {

/// Reads the grants from the running desktop: PulseAudio (also served by PipeWire) for the
/// microphone and the system audio, the X11 display for the global hotkey and the paste.
///
/// The sound server is asked on a thread of the backend's own, each probe() asking again, at
/// most soundServerWait each time. Until it answers, and while it does not (stopped, hung,
/// slow), the sound grants stay as it last answered, granted before any answer: a sound
/// server that is away withholds nothing, its absence shows where it is needed (no devices,
/// a recording that cannot start). Only a server that refuses the application (its access
/// rules) or, for the system audio, offers no monitor of its default output takes a grant.
class LinuxPermissionBackend final : public PermissionBackend {
public:
    static constexpr std::chrono::milliseconds soundServerWait{3000};

    LinuxPermissionBackend();
    ~LinuxPermissionBackend() override;

    PermissionAvailability probe() override;
    void setChangeListener(std::function<void()> listener) override;
    void openSettings(PermissionKind kind) override;
    void relaunchApplication() override;

    /// The program and arguments that open the settings page for `kind` on the desktop named
    /// by `currentDesktop` (the XDG_CURRENT_DESKTOP value); empty when none is known.
    static QStringList settingsCommand(PermissionKind kind, const QString &currentDesktop);

private:
    struct SoundGrants {
        bool microphone = true;
        bool systemAudio = true;
        friend bool operator==(const SoundGrants &, const SoundGrants &) = default;
    };
    void askSoundServer();

    std::mutex lock_;   // guards everything below
    std::condition_variable wake_;
    SoundGrants sound_;
    bool asked_ = false;
    bool stopping_ = false;
    std::function<void()> listener_;
    std::thread asker_;
};

} // namespace vesk
