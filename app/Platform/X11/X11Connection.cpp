/*
 * Opens an X display and feeds its events to a handler from the Qt event loop. Socket activity and
 * the moment before the loop blocks both lead to drainEvents(), which empties Xlib's queue.
 */
#include "Platform/X11/X11Connection.h"

#include <mutex>

#include <QAbstractEventDispatcher>
#include <QSocketNotifier>
#include <QThread>

#include <X11/Xlib.h>

#include "Log/Log.h"

namespace vesk::x11 {

namespace {

// Replaces Xlib's default handler, which ends the process on a failed request.
int logAndIgnore(Display *display, XErrorEvent *event)
{
    char text[256] = {};
    XGetErrorText(display, event->error_code, text, sizeof text);
    log::logger("com.getvesk.app", "X11Connection")
        ->debug("X request {} failed: {}", static_cast<int>(event->request_code), text);
    return 0;
}

} // namespace

std::unique_ptr<X11Connection> X11Connection::open()
{
    static std::once_flag handlerInstalled;
    // The error handler is shared by the whole process, so it is installed once, before the first
    // connection.
    std::call_once(handlerInstalled, [] { XSetErrorHandler(logAndIgnore); });
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return nullptr;
    return std::unique_ptr<X11Connection>(new X11Connection(display));
}

X11Connection::X11Connection(Display *display)
    : display_(display)
{
}

X11Connection::~X11Connection()
{
    *alive_ = false;
    // The notifier goes first, while the socket it watches is still open.
    notifier_.reset();
    XCloseDisplay(display_);
}

void X11Connection::watchEvents(EventHandler handler)
{
    handler_ = std::move(handler);
    notifier_ = std::make_unique<QSocketNotifier>(ConnectionNumber(display_), QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] { drainEvents(); });
    // A round trip can move events from the socket into Xlib's queue, where the notifier no longer
    // sees them.
    if (QAbstractEventDispatcher *dispatcher = QThread::currentThread()->eventDispatcher())
        QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, notifier_.get(),
                         [this] { drainEvents(); });
    drainEvents();
}

void X11Connection::drainEvents()
{
    // Stops a nested call when a handler runs the event loop itself.
    if (!handler_ || draining_)
        return;
    draining_ = true;
    // A handler may close this connection.
    const std::shared_ptr<bool> alive = alive_;
    // XPending flushes, then takes what the socket holds without waiting; a handler's own
    // round trips may queue more, which the loop takes too.
    while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        handler_(event);
        // The object is gone, so no member may be touched, not even the draining flag.
        if (!*alive)
            return;
    }
    draining_ = false;
}

} // namespace vesk::x11
