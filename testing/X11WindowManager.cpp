#include "testing/X11WindowManager.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

extern char **environ;

namespace vesk::testing {

namespace {

using Clock = std::chrono::steady_clock;

bool announced(Display *display)
{
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long remaining = 0;
    unsigned char *data = nullptr;
    const bool found =
        XGetWindowProperty(display, DefaultRootWindow(display), XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False),
                           0, 1, False, XA_WINDOW, &type, &format, &items, &remaining, &data) == Success &&
        items == 1;
    if (data)
        XFree(data);
    return found;
}

/// Whether the window manager has taken `window` in: put it into a frame of its own.
bool framed(Display *display, Window window)
{
    Window root = None;
    Window parent = None;
    Window *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count))
        return false;
    if (children)
        XFree(children);
    return parent != root;
}

/// openbox announces itself on the root window as soon as it has taken the screen, well before
/// it handles the windows mapped meanwhile: a window mapped in that gap is never managed and
/// stays unmapped. So it counts as ready only once it framed a window mapped for the purpose;
/// a window it missed is replaced by a new one.
bool managesWindows(Display *display, Clock::time_point deadline)
{
    while (Clock::now() < deadline) {
        const Window probe = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 10, 10, 0, 0, 0);
        XMapWindow(display, probe);
        XSync(display, False);
        const auto attempt = std::min(deadline, Clock::now() + std::chrono::milliseconds(500));
        bool managed = false;
        while (!(managed = framed(display, probe)) && Clock::now() < attempt)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        XDestroyWindow(display, probe);
        XSync(display, False);
        if (managed)
            return true;
    }
    return false;
}

} // namespace

X11WindowManager::X11WindowManager()
{
    char program[] = "openbox";
    char noSession[] = "--sm-disable";
    char *arguments[] = {program, noSession, nullptr};
    if (posix_spawnp(&pid_, program, nullptr, nullptr, arguments, environ) != 0)
        throw std::runtime_error("openbox cannot be started");
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        throw std::runtime_error("no X display");
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (!announced(display) && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const bool ready = announced(display) && managesWindows(display, deadline);
    XCloseDisplay(display);
    if (!ready)
        throw std::runtime_error("openbox did not start");
}

X11WindowManager::~X11WindowManager()
{
    if (pid_ <= 0)
        return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
}

} // namespace vesk::testing
