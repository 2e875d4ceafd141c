/*
 * Sets two properties on the window over a connection opened for this one call. The desktop number
 * is replaced outright, while the state list is read, extended and written back, so entries
 * already in it survive.
 */
#include "Platform/X11/X11WindowHints.h"

#include <algorithm>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "Platform/X11/X11Connection.h"

namespace vesk::x11 {

void showOnEveryDesktopAbove(unsigned long window)
{
    const auto connection = X11Connection::open();
    if (!connection)
        return;
    Display *display = connection->display();
    // With format 32, Xlib reads its data as an array of long even where long has 64 bits, so this
    // must not become a 32-bit integer.
    long everyDesktop = 0xFFFFFFFF;
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_DESKTOP", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char *>(&everyDesktop), 1);

    // Before mapping, the window's own property is what the window manager reads; the toolkit
    // merges its own states into it when it maps the window.
    const Atom stateProperty = XInternAtom(display, "_NET_WM_STATE", False);
    std::vector<long> states;
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long remaining = 0;
    unsigned char *data = nullptr;
    // Asks for up to 64 entries. A window without the property reports type None, so the list
    // starts empty.
    if (XGetWindowProperty(display, window, stateProperty, 0, 64, False, XA_ATOM, &type, &format, &items, &remaining,
                           &data) == Success &&
        type == XA_ATOM && format == 32)
        states.assign(reinterpret_cast<long *>(data), reinterpret_cast<long *>(data) + items);
    if (data)
        XFree(data);
    // An entry already present is not added twice.
    for (const char *name : {"_NET_WM_STATE_STICKY", "_NET_WM_STATE_ABOVE"}) {
        const long state = long(XInternAtom(display, name, False));
        if (std::find(states.begin(), states.end(), state) == states.end())
            states.push_back(state);
    }
    XChangeProperty(display, window, stateProperty, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char *>(states.data()), int(states.size()));
    // The property changes may still sit in Xlib's output buffer; the round trip makes the server
    // handle them before this function returns.
    XSync(display, False);
}

} // namespace vesk::x11
