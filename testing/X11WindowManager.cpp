#include "testing/X11WindowManager.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

extern char **environ;

namespace vesk::testing {

namespace {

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
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!announced(display) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const bool ready = announced(display);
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
