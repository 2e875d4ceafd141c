#pragma once

namespace vesk::x11 {

/// Asks the window manager to show the unmapped top-level `window` on every workspace and
/// above other windows, full-screen ones included: _NET_WM_DESKTOP 0xFFFFFFFF, and
/// _NET_WM_STATE_STICKY and _NET_WM_STATE_ABOVE added to its _NET_WM_STATE. Does nothing
/// without a display.
void showOnEveryDesktopAbove(unsigned long window);

} // namespace vesk::x11
