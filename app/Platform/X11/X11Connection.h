#pragma once

#include <functional>
#include <memory>

// Xlib's headers define macros (None, Bool, Status, KeyPress…) that clash with Qt's; only the
// sources that talk to the server include them.
struct _XDisplay;
union _XEvent;

class QSocketNotifier;

namespace vesk::x11 {

/// A client connection of our own to the X server named by $DISPLAY, apart from the one the
/// toolkit keeps. Requests about windows that vanish while they are looked at (a focused
/// application that quits) fail with an X error; such errors are logged and ignored instead of
/// ending the program as Xlib would.
class X11Connection {
public:
    using EventHandler = std::function<void(_XEvent &event)>;

    /// Null when there is no display to connect to.
    static std::unique_ptr<X11Connection> open();
    ~X11Connection();

    X11Connection(const X11Connection &) = delete;
    X11Connection &operator=(const X11Connection &) = delete;

    _XDisplay *display() const { return display_; }

    /// Hands every event of this connection to `handler`, one at a time, on the calling thread,
    /// whose event loop must run. Xlib reads the events that arrive while it waits for a reply
    /// (any round trip: XSync, XGetSelectionOwner, XQueryKeymap, XGetInputFocus…) into a queue
    /// of its own, and the socket never tells of them again; so the queue is also emptied
    /// before the thread's event loop goes to sleep, besides when the socket is readable.
    void watchEvents(EventHandler handler);
    /// Hands on at once every event Xlib has queued or can read without waiting; call it after
    /// a round trip whose events must not wait for the event loop. Inside the handler it does
    /// nothing: the running drain takes them. A handler may destroy the connection.
    void drainEvents();

private:
    explicit X11Connection(_XDisplay *display);

    _XDisplay *display_;
    EventHandler handler_;
    std::unique_ptr<QSocketNotifier> notifier_;
    bool draining_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace vesk::x11
