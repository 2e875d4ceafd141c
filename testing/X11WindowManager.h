#pragma once

#include <sys/types.h>

namespace vesk::testing {

/// openbox on the display in $DISPLAY, for tests of how windows behave under a real window
/// manager. Started and ready (it has announced itself on the root window) when made; stopped
/// by its pid when destroyed.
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
