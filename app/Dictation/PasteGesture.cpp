#include "Dictation/PasteGesture.h"

#include <QStringList>

namespace vesk {

namespace {

/// Terminals that paste the PRIMARY selection with Shift+Insert and know no paste of the
/// CLIPBOARD by default, and editors whose Ctrl+V is no paste (Emacs scrolls, gvim starts a
/// block selection) but whose Shift+Insert is.
const QStringList shiftInsertPasters{"xterm", "uxterm", "urxvt", "rxvt", "urxvt-unicode", "aterm", "eterm",
                                     "emacs", "xemacs", "gvim"};

/// Terminals that paste the CLIPBOARD with Ctrl+Shift+V.
const QStringList clipboardTerminals{
    "gnome-terminal", "gnome-terminal-server", "org.gnome.terminal", "org.gnome.console", "kgx",
    "xfce4-terminal", "mate-terminal", "lxterminal", "tilix", "com.gexperts.tilix", "terminator",
    "guake", "tilda", "sakura", "terminology", "konsole", "org.kde.konsole", "yakuake", "qterminal",
    "kitty", "alacritty", "wezterm", "org.wezfurlong.wezterm", "foot", "footclient", "st", "st-256color",
    "x-terminal-emulator", "deepin-terminal", "io.elementary.terminal", "cool-retro-term"};

/// Terminals that take the paste only once they know the clipboard holds text.
const QStringList formatsFirst{"gnome-terminal", "gnome-terminal-server", "org.gnome.terminal"};

bool names(const QStringList &list, const QString &windowClass, const QString &windowInstance)
{
    return (!windowClass.isEmpty() && list.contains(windowClass, Qt::CaseInsensitive)) ||
           (!windowInstance.isEmpty() && list.contains(windowInstance, Qt::CaseInsensitive));
}

} // namespace

PasteGesture pasteGestureFor(const QString &windowClass, const QString &windowInstance)
{
    if (names(shiftInsertPasters, windowClass, windowInstance))
        return PasteGesture::shiftInsert;
    if (names(clipboardTerminals, windowClass, windowInstance))
        return PasteGesture::controlShiftV;
    return PasteGesture::controlV;
}

bool asksForFormatsFirst(const QString &windowClass, const QString &windowInstance)
{
    return names(formatsFirst, windowClass, windowInstance);
}

} // namespace vesk
