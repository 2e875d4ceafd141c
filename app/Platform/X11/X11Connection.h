#pragma once

#include <memory>

// Xlib's headers define macros (None, Bool, Status, KeyPress…) that clash with Qt's; only the
// sources that talk to the server include them.
struct _XDisplay;

namespace vesk::x11 {

/// A client connection of our own to the X server named by $DISPLAY, apart from the one the
/// toolkit keeps. Requests about windows that vanish while they are looked at (a focused
/// application that quits) fail with an X error; such errors are logged and ignored instead of
/// ending the program as Xlib would.
class X11Connection {
public:
    /// Null when there is no display to connect to.
    static std::unique_ptr<X11Connection> open();
    ~X11Connection();

    X11Connection(const X11Connection &) = delete;
    X11Connection &operator=(const X11Connection &) = delete;

    _XDisplay *display() const { return display_; }

private:
    explicit X11Connection(_XDisplay *display) : display_(display) {}

    _XDisplay *display_;
};

} // namespace vesk::x11
