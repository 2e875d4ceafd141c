#pragma once

#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <optional>

#include <QByteArray>
#include <QProcess>

#include "testing/DictationApplication.h"
#include "testing/DictationTarget.h"
#include "testing/DictationTestRig.h"
#include "testing/PrivateSessionBus.h"
#include "testing/TemporaryFolder.h"
#include "testing/X11TestKeyboard.h"
#include "testing/X11WindowManager.h"

namespace vesk::testing {

/// Dictation on an X11 desktop as a user meets it, on the display in $DISPLAY: openbox, a
/// keyboard that is not the XTEST one (a second master keyboard), the user's selections owned
/// by `xclip`, and either this program's dictation (`rig()`: the real controller with the real
/// X11 side of dictation on its thread, as in the application, over the fake cloud service;
/// only the microphone is a fake) or vesk-app's itself (`application()`, with its window on
/// screen). Lives on a thread with an event loop; its waits run that loop.
class DictationDesktop {
public:
    using Clock = std::chrono::steady_clock;

    /// Whose dictation the desktop drives.
    enum class Dictation {
        /// The controller of this program: `rig()`.
        thisProgram,
        /// vesk-app's: `application()`.
        application,
    };

    /// Which keyboards the display has.
    enum class Keyboards {
        /// The core one and a second master keyboard of the test's own, which holds the hotkey.
        secondMaster,
        /// The core one only, which holds the hotkey too (Chromium takes no keys at all while
        /// a display has a second master keyboard).
        coreOnly,
    };

    explicit DictationDesktop(Dictation dictation = Dictation::thisProgram,
                              Keyboards keyboards = Keyboards::secondMaster);
    ~DictationDesktop();

    DictationTestRig &rig() { return *rig_; }
    DictationApplication &application() { return *application_; }
    /// The cloud service the dictation streams to.
    FakeCloudService &service();

    /// `xclip` takes the selection ("clipboard", "primary") with `text`, as a user's copy.
    void own(const char *selection, const QByteArray &text);
    /// The selection's text as `xclip -o` reads it; nothing when there was no answer within
    /// `timeout`.
    std::optional<QByteArray> read(const char *selection, std::chrono::milliseconds timeout);

    /// Starts a target and waits until it has the focus and reads keys. Targets that need a
    /// D-Bus session get one of the desktop's own.
    std::unique_ptr<DictationTarget> open(DictationTarget::Kind kind);

    /// Holds the hotkey (Right Alt) on the test's keyboard, or on the core keyboard's XTEST
    /// device when `core` or the display has no other, until the stream is open and half a second was spoken, runs
    /// `whileHeld`, then releases it; returns the moment of the release. Touches nothing on
    /// the display after the release. With `stopped` (vesk-app only), the application's main
    /// thread, the window's, is held stopped from right after the press (once it has handled
    /// the press) for that long, the release coming meanwhile; it runs again before this
    /// returns; `whileStopped` runs after the release, before it runs again.
    Clock::time_point dictate(bool core = false, const std::function<void()> &whileHeld = {},
                              std::chrono::milliseconds stopped = {},
                              const std::function<void()> &whileStopped = {});
    /// When the window's thread ran again after the last dictation that stopped it.
    std::optional<Clock::time_point> resumedAt() const { return resumedAt_; }
    /// Waits until the last dictation has ended (its text stored, the controller idle).
    bool waitForEnd(std::chrono::milliseconds timeout);

    /// The menus shown now (windows of the menu types, mapped).
    int shownMenus() const;

    /// Runs the event loop until `done` or `timeout`; returns `done()`.
    static bool waitUntil(const std::function<bool()> &done, std::chrono::milliseconds timeout);

private:
    /// Whether the press opened the stream number `streams`.
    bool streamOpened(int streams);

    std::unique_ptr<X11WindowManager> windowManager_;
    std::unique_ptr<X11TestKeyboard> keyboard_;
    std::unique_ptr<DictationTestRig> rig_;
    std::unique_ptr<DictationApplication> application_;
    TemporaryFolder folder_;
    std::list<QProcess> owners_;
    std::unique_ptr<PrivateSessionBus> sessionBus_;
    int dictations_ = 0;
    std::optional<Clock::time_point> resumedAt_;
};

} // namespace vesk::testing
