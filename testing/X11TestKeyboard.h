#pragma once

#include <string>

struct _XDisplay;

namespace vesk::testing {

/// A keyboard of the tests' own on the display in $DISPLAY: a master keyboard added for the
/// test, whose synthetic (XTEST) keyboard sends exactly the keys asked for, one keycode at a
/// time. Its events come from another device than the synthetic keyboard of the display's
/// core keyboard, which every other client's XTEST requests use. Removed when destroyed.
/// Without `addMaster` no master is added (some applications take no keys at all while a
/// display has a second master keyboard: Chromium) and key() sends through the core one.
class X11TestKeyboard {
public:
    explicit X11TestKeyboard(bool addMaster = true);
    ~X11TestKeyboard();
    X11TestKeyboard(const X11TestKeyboard &) = delete;
    X11TestKeyboard &operator=(const X11TestKeyboard &) = delete;

    /// The keycode of a keysym name ("Alt_R") in the current keymap.
    unsigned keycode(const std::string &keysym) const;
    /// Presses or releases one key and waits until the server has taken it.
    void key(unsigned keycode, bool down);
    /// The same through the core keyboard's synthetic keyboard, as any XTEST client sends.
    void coreKey(unsigned keycode, bool down);

    _XDisplay *display() const { return display_; }

private:
    _XDisplay *display_ = nullptr;
    int master_ = -1;
    void *device_ = nullptr;
};

} // namespace vesk::testing
