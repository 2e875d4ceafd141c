#pragma once

#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <optional>

#include <QByteArray>
#include <QProcess>

#include "testing/DictationTarget.h"
#include "testing/DictationTestRig.h"
#include "testing/PrivateSessionBus.h"
#include "testing/X11TestKeyboard.h"
#include "testing/X11WindowManager.h"

namespace vesk::testing {

/// Dictation on an X11 desktop as a user meets it, on the display in $DISPLAY: openbox, a
/// keyboard that is not the XTEST one (a second master keyboard), the user's selections owned
/// by `xclip`, and the real controller with the real X11 hotkey monitor, paste and selection
/// owner over the fake cloud service; only the microphone is a fake. Lives on a thread with an
/// event loop; its waits run that loop.
class DictationDesktop {
public:
    using Clock = std::chrono::steady_clock;

    DictationDesktop();
    ~DictationDesktop();

    DictationTestRig &rig() { return *rig_; }

    /// `xclip` takes the selection ("clipboard", "primary") with `text`, as a user's copy.
    void own(const char *selection, const QByteArray &text);
    /// The selection's text as `xclip -o` reads it; nothing when there was no answer within
    /// `timeout`.
    std::optional<QByteArray> read(const char *selection, std::chrono::milliseconds timeout);

    /// Starts a target and waits until it has the focus and reads keys. Targets that need a
    /// D-Bus session get one of the desktop's own.
    std::unique_ptr<DictationTarget> open(DictationTarget::Kind kind);

    /// Holds the hotkey (Right Alt) on the test's keyboard, or on the core keyboard's XTEST
    /// device when `core`, until the stream is open and half a second was spoken, runs
    /// `whileHeld`, then releases it; returns the moment of the release. Touches nothing on
    /// the display after the release.
    Clock::time_point dictate(bool core = false, const std::function<void()> &whileHeld = {});

    /// The menus shown now (windows of the menu types, mapped).
    int shownMenus() const;

    /// Runs the event loop until `done` or `timeout`; returns `done()`.
    static bool waitUntil(const std::function<bool()> &done, std::chrono::milliseconds timeout);

private:
    std::unique_ptr<X11WindowManager> windowManager_;
    std::unique_ptr<X11TestKeyboard> keyboard_;
    std::unique_ptr<DictationTestRig> rig_;
    std::list<QProcess> owners_;
    std::unique_ptr<PrivateSessionBus> sessionBus_;
};

} // namespace vesk::testing
