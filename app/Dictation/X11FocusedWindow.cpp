/*
 * Asks the X server which window has the focus, and which process a window says it belongs to.
 * focusedX11Window takes the active window noted on the root window, falls back to the input
 * focus, then climbs towards the root until a window has a class. Nothing is kept between calls.
 */
#include "Dictation/X11FocusedWindow.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace vesk {

namespace {

Window activeWindow(Display *display)
{
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long remaining = 0;
    unsigned char *data = nullptr;
    Window active = None;
    // A property that is not set still gives Success, with type None and no items, hence the
    // checks. Xlib hands over 32-bit items as longs, whatever the size of a long.
    if (XGetWindowProperty(display, DefaultRootWindow(display), XInternAtom(display, "_NET_ACTIVE_WINDOW", False), 0,
                           1, False, XA_WINDOW, &type, &format, &items, &remaining, &data) == Success &&
        type == XA_WINDOW && format == 32 && items == 1)
        active = *reinterpret_cast<unsigned long *>(data);
    if (data)
        XFree(data);
    return active;
}

} // namespace

std::optional<unsigned long> x11WindowProcess(Display *display, unsigned long window)
{
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long remaining = 0;
    unsigned char *data = nullptr;
    std::optional<unsigned long> pid;
    if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL,
                           &type, &format, &items, &remaining, &data) == Success &&
        type == XA_CARDINAL && format == 32 && items == 1)
        pid = *reinterpret_cast<unsigned long *>(data);
    if (data)
        XFree(data);
    return pid;
}

std::optional<X11FocusedWindow> focusedX11Window(Display *display)
{
    Window focus = activeWindow(display);
    if (focus == None) {
        int revert = 0;
        XGetInputFocus(display, &focus, &revert);
        // PointerRoot is a constant, not a window: the focus follows the pointer.
        if (focus == PointerRoot)
            focus = None;
    }
    if (focus == None)
        return std::nullopt;

    X11FocusedWindow found;
    found.window = focus;
    const Window root = DefaultRootWindow(display);
    // With the focus on a classless inner window of a classed top one, the second round finds the
    // class: `window` stays the inner one, `classedWindow` becomes the top one. Reaching the root
    // leaves `classedWindow` at 0.
    for (Window window = focus; window != None && window != root;) {
        XClassHint hint{};
        if (XGetClassHint(display, window, &hint)) {
            found.classedWindow = window;
            found.instance = QString::fromLocal8Bit(hint.res_name);
            found.windowClass = QString::fromLocal8Bit(hint.res_class);
            XFree(hint.res_name);
            XFree(hint.res_class);
            break;
        }
        Window parent = None;
        Window rootReturn = None;
        Window *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display, window, &rootReturn, &parent, &children, &count))
            break;
        if (children)
            XFree(children);
        window = parent;
    }
    return found;
}

} // namespace vesk
