/*
 * Turns the focused window into an application: its class gives the identifier, the desktop
 * entries the name, and its process id tells whether it is this program. Each call asks the server
 * afresh over a connection opened once in the constructor; without that connection each call
 * returns nothing.
 */
#include "Dictation/X11FrontmostApplicationSource.h"

#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "Dictation/DesktopEntries.h"
#include "Dictation/X11FocusedWindow.h"

namespace vesk {

X11FrontmostApplicationSource::X11FrontmostApplicationSource()
    : connection_(x11::X11Connection::open())
{
    // Nothing is selected, but keymap changes reach every client: they are read and dropped.
    if (connection_)
        connection_->watchEvents([](XEvent &) {});
}

X11FrontmostApplicationSource::~X11FrontmostApplicationSource() = default;

std::optional<FrontmostApplication> X11FrontmostApplicationSource::frontmostApplication()
{
    if (!connection_)
        return std::nullopt;
    Display *display = connection_->display();
    const std::optional<X11FocusedWindow> focus = focusedX11Window(display);
    if (!focus)
        return std::nullopt;

    FrontmostApplication application;
    const Window window = focus->classedWindow ? focus->classedWindow : focus->window;
    // Without a class, identifier and name stay empty, yet the process id is still read, from the
    // focused window itself.
    if (focus->classedWindow) {
        const QString identifier = focus->windowClass.isEmpty() ? focus->instance : focus->windowClass;
        if (!identifier.isEmpty())
            application.bundleIdentifier = identifier;
        application.localizedName = entries_.applicationName(focus->windowClass, focus->instance);
        if (!application.localizedName)
            application.localizedName = application.bundleIdentifier;
    }
    const std::optional<unsigned long> pid = x11WindowProcess(display, window);
    // A window that states no process id counts as another application.
    application.isThisApplication = pid && *pid == static_cast<unsigned long>(getpid());
    return application;
}

} // namespace vesk
