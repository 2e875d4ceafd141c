#pragma once

#include <optional>

#include <QString>

struct _XDisplay;

namespace vesk {

/// The window that has the keyboard focus in an X11 session: the window manager's active window
/// (_NET_ACTIVE_WINDOW), else the window with the input focus when no window manager says.
struct X11FocusedWindow {
    unsigned long window = 0;
    /// The window itself or its nearest ancestor that has a class (WM_CLASS), the focus may
    /// rest on an inner window of an application's top-level window; 0 when none has one.
    unsigned long classedWindow = 0;
    /// WM_CLASS: the instance and the class name.
    QString instance;
    QString windowClass;
};

/// Nothing when no window has the focus.
std::optional<X11FocusedWindow> focusedX11Window(_XDisplay *display);

/// The process that shows `window`, as the window says (_NET_WM_PID); nothing when it does not.
std::optional<unsigned long> x11WindowProcess(_XDisplay *display, unsigned long window);

} // namespace vesk
