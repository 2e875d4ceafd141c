#pragma once

#include <sys/types.h>

namespace vesk::testing {

/// openbox on the display in $DISPLAY, for tests of how windows behave under a real window
/// manager. Started and ready when made: it has framed a window of its own mapped after its
/// announcement on the root window, so that every window mapped from then on is managed.
/// Stopped by its pid when destroyed.
class X11WindowManager {
public:
    X11WindowManager();
    ~X11WindowManager();
    X11WindowManager(const X11WindowManager &) = delete;
    X11WindowManager &operator=(const X11WindowManager &) = delete;

private:
    pid_t pid_ = -1;
};

} // namespace vesk::testing
