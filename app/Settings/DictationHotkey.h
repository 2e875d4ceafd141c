#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include <QString>

namespace vesk {

/// The keys that can serve as the hold-to-talk hotkey, in the order the pickers list them.
enum class DictationHotkey { rightOption, leftOption, leftControl, rightControl, fn, rightCommand, rightShift };

/// One row of the hotkey table. `keyCode` and `flagMaskRaw` are the stored key identity the
/// dictation settings were defined with; `x11Keycode` is the key on an X11 keyboard (evdev
/// codes + 8), 0 for fn, which X11 never reports.
struct DictationHotkeyInfo {
    DictationHotkey hotkey;
    const char *rawValue;
    std::int64_t keyCode;
    std::uint64_t flagMaskRaw;
    unsigned x11Keycode;
};

const std::array<DictationHotkeyInfo, 7> &allDictationHotkeys();
const DictationHotkeyInfo &info(DictationHotkey hotkey);
QString rawValue(DictationHotkey hotkey);
/// The case whose raw value is exactly `raw` (case-sensitive), or none.
std::optional<DictationHotkey> dictationHotkeyFromRawValue(const QString &raw);

} // namespace vesk
