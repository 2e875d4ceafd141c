#include "Dictation/X11FrontmostApplicationSource.h"

#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "Dictation/DesktopEntries.h"

namespace vesk {

namespace {

/// The first item of a 32-bit property, or nothing.
std::optional<unsigned long> cardinalProperty(Display *display, Window window, const char *name, Atom type)
{
    Atom actualType = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long remaining = 0;
    unsigned char *data = nullptr;
    std::optional<unsigned long> value;
    if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1, False, type, &actualType, &format,
                           &items, &remaining, &data) == Success &&
        actualType == type && format == 32 && items == 1)
        value = *reinterpret_cast<unsigned long *>(data);
    if (data)
        XFree(data);
    return value;
}

/// The focused window: the active window of the window manager, else the input focus.
Window focusedWindow(Display *display)
{
    const Window root = DefaultRootWindow(display);
    if (auto active = cardinalProperty(display, root, "_NET_ACTIVE_WINDOW", XA_WINDOW); active && *active != None)
        return *active;
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    return focus == PointerRoot ? Window(None) : focus;
}

struct WindowClass {
    QString instance;
    QString name;
};

/// The class of `window` or of the nearest ancestor that has one; the focus may rest on an
/// inner window of an application's top-level window.
std::optional<std::pair<Window, WindowClass>> classedWindow(Display *display, Window window)
{
    const Window root = DefaultRootWindow(display);
    while (window != None && window != root) {
        XClassHint hint{};
        if (XGetClassHint(display, window, &hint)) {
            WindowClass found{QString::fromLocal8Bit(hint.res_name), QString::fromLocal8Bit(hint.res_class)};
            XFree(hint.res_name);
            XFree(hint.res_class);
            return std::pair{window, found};
        }
        Window parent = None;
        Window rootReturn = None;
        Window *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display, window, &rootReturn, &parent, &children, &count))
            return std::nullopt;
        if (children)
            XFree(children);
        window = parent;
    }
    return std::nullopt;
}

} // namespace

X11FrontmostApplicationSource::X11FrontmostApplicationSource()
    : connection_(x11::X11Connection::open())
{
}

X11FrontmostApplicationSource::~X11FrontmostApplicationSource() = default;

std::optional<FrontmostApplication> X11FrontmostApplicationSource::frontmostApplication()
{
    if (!connection_)
        return std::nullopt;
    Display *display = connection_->display();
    const Window focus = focusedWindow(display);
    if (focus == None)
        return std::nullopt;

    FrontmostApplication application;
    const auto classed = classedWindow(display, focus);
    const Window window = classed ? classed->first : focus;
    if (classed) {
        const WindowClass &windowClass = classed->second;
        const QString identifier = windowClass.name.isEmpty() ? windowClass.instance : windowClass.name;
        if (!identifier.isEmpty())
            application.bundleIdentifier = identifier;
        application.localizedName = DesktopEntries::applicationName(windowClass.name, windowClass.instance);
        if (!application.localizedName)
            application.localizedName = application.bundleIdentifier;
    }
    const auto pid = cardinalProperty(display, window, "_NET_WM_PID", XA_CARDINAL);
    application.isThisApplication = pid && *pid == static_cast<unsigned long>(getpid());
    return application;
}

} // namespace vesk
