#include "Platform/X11/X11Connection.h"

#include <mutex>

#include <X11/Xlib.h>

#include "Log/Log.h"

namespace vesk::x11 {

namespace {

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
    std::call_once(handlerInstalled, [] { XSetErrorHandler(logAndIgnore); });
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return nullptr;
    return std::unique_ptr<X11Connection>(new X11Connection(display));
}

X11Connection::~X11Connection()
{
    XCloseDisplay(display_);
}

} // namespace vesk::x11
