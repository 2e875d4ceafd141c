#pragma once

#include <memory>
#include <set>

#include "Dictation/HotkeyMonitor.h"
#include "Dictation/SyntheticKeyLog.h"
#include "Platform/X11/X11Connection.h"

namespace vesk {

/// The hotkey monitor of an X11 session: XInput2 raw key events on the root window, read
/// through a connection of its own. Raw events reach every listener whichever window has the
/// focus, and nothing is grabbed, so the keys still reach the focused application.
///
/// X11 reports keys, not modifier flags: the flags are made up from the keys held, one bit
/// per modifier (both Alt keys give the Option bit, and so on). Auto-repeats are ignored, and
/// so are the keys this program sent itself (the paste's key strokes, noted in the
/// `SyntheticKeyLog`); keys that other clients send through XTEST (an on-screen keyboard, a
/// remote-desktop server) count like typed ones. The watched key's keycode comes from its
/// keysym and is looked up again when the keymap changes.
///
/// A modifier pressed and released alone means something to many applications (a lone Alt
/// opens the menu bar of Firefox and of other programs with one, a lone Super the desktop's
/// overview): when the watched key goes down, a key that the keymap leaves unused is pressed
/// and released through XTest on the same master keyboard, so that the hold reaches the
/// focused application as a chord that means nothing.
class X11HotkeyMonitor final : public HotkeyMonitor {
    Q_OBJECT

public:
    /// `ownKeys` holds the keys the paste sends; without it every key counts.
    explicit X11HotkeyMonitor(std::shared_ptr<SyntheticKeyLog> ownKeys = {}, QObject *parent = nullptr);
    /// Stops watching, without reporting a held key: nobody is left to hear it.
    ~X11HotkeyMonitor() override;

    bool install() override;
    void uninstall() override;

protected:
    void hotkeyChanged() override;

private:
    void handleEvent(_XEvent &event);
    void resolveWatchedKey();
    /// Presses and releases the unused key on the XTest keyboard of `masterKeyboard`.
    void maskHotkey(int masterKeyboard);
    int findPasteKeyboard() const;
    std::uint64_t heldFlags() const;
    void close();

    std::shared_ptr<SyntheticKeyLog> ownKeys_;
    std::unique_ptr<x11::X11Connection> connection_;
    int xinputOpcode_ = 0;
    int pasteKeyboard_ = -1;
    unsigned watchedKeycode_ = 0;
    /// A keycode without symbols in the keymap; 0 when there is none.
    unsigned maskKeycode_ = 0;
    std::set<unsigned> held_;
};

} // namespace vesk
