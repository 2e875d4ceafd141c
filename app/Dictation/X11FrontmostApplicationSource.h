#pragma once

#include <memory>

#include "Dictation/DesktopEntries.h"
#include "Dictation/FrontmostApplication.h"
#include "Platform/X11/X11Connection.h"

namespace vesk {

/// The focused application of an X11 session: the window manager's active window
/// (_NET_ACTIVE_WINDOW), else the window with the input focus when no window manager says;
/// its window class (WM_CLASS) is the identifier, the matching desktop entry's Name the name
/// (the class itself when no entry matches, or before the entries are read), and a window whose _NET_WM_PID is this process
/// is this application.
class X11FrontmostApplicationSource final : public FrontmostApplicationSource {
public:
    X11FrontmostApplicationSource();
    ~X11FrontmostApplicationSource() override;

    std::optional<FrontmostApplication> frontmostApplication() override;

    /// The index the names come from, read in the background.
    const DesktopEntries &desktopEntries() const { return entries_; }

private:
    std::unique_ptr<x11::X11Connection> connection_;
    DesktopEntries entries_;
};

} // namespace vesk
