#pragma once

#include <QString>

namespace vesk {

/// The key stroke that makes an application paste. Terminal emulators read Ctrl+V as "insert
/// the next character literally": most of them paste with Ctrl+Shift+V, and the older ones
/// (xterm, rxvt) only paste the PRIMARY selection, with Shift+Insert. Emacs and gvim give
/// Ctrl+V other meanings and paste with Shift+Insert too.
enum class PasteGesture {
    controlV,       ///< the CLIPBOARD, as ordinary applications paste
    controlShiftV,  ///< the CLIPBOARD, in most terminal emulators
    shiftInsert,    ///< the PRIMARY selection (or the CLIPBOARD), which must hold the text too
};

/// The gesture for the windows of class `windowClass` (instance `windowInstance`), ignoring
/// case: the known terminal emulators and editors by either name, Ctrl+V for everything else.
PasteGesture pasteGestureFor(const QString &windowClass, const QString &windowInstance);

/// Whether the windows of class `windowClass` (instance `windowInstance`), ignoring case,
/// belong to an application known to ask for the clipboard's forms as soon as its owner changes
/// and to ignore a paste key stroke that comes before the answer (GNOME Terminal), so that
/// even its first paste waits for the question.
bool asksForFormatsFirst(const QString &windowClass, const QString &windowInstance);

} // namespace vesk
