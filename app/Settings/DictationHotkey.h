#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include <QString>

namespace vesk {

/// The keys that can serve as the hold-to-talk hotkey, in the order the pickers list them.
enum class DictationHotkey { rightOption, leftOption, leftControl, rightControl, fn, rightCommand, rightShift };

/// One row of the hotkey table. `keyCode` and `flagMaskRaw` are the stored key identity the
/// dictation settings were defined with; `x11Keysym` names the key's symbol on X11, which the
/// current keymap turns into a keycode, and `x11Keycode` is the key on a standard X11 keyboard
/// (evdev codes + 8), used when the keymap has no key with that symbol. fn has neither: X11
/// never reports it.
struct DictationHotkeyInfo {
    DictationHotkey hotkey;
    const char *rawValue;
    std::int64_t keyCode;
    std::uint64_t flagMaskRaw;
    const char *x11Keysym;
    unsigned x11Keycode;
};

const std::array<DictationHotkeyInfo, 7> &allDictationHotkeys();
const DictationHotkeyInfo &info(DictationHotkey hotkey);
QString rawValue(DictationHotkey hotkey);
/// The case whose raw value is exactly `raw` (case-sensitive), or none.
std::optional<DictationHotkey> dictationHotkeyFromRawValue(const QString &raw);

/// The key's name as the screens show it, after the keys of a PC keyboard ("Right Alt").
QString displayName(DictationHotkey hotkey);
/// The key's short label, which cannot tell left from right ("Alt"; "fn" for fn).
QString symbol(DictationHotkey hotkey);

} // namespace vesk
