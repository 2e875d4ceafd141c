#include "Settings/DictationHotkey.h"

namespace vesk {

const std::array<DictationHotkeyInfo, 7> &allDictationHotkeys()
{
    static const std::array<DictationHotkeyInfo, 7> table{{
        {DictationHotkey::rightOption, "rightOption", 61, 0x80000, "Alt_R", 108, "Right Alt", "Alt"},
        {DictationHotkey::leftOption, "leftOption", 58, 0x80000, "Alt_L", 64, "Left Alt", "Alt"},
        {DictationHotkey::leftControl, "leftControl", 59, 0x40000, "Control_L", 37, "Left Control", "Ctrl"},
        {DictationHotkey::rightControl, "rightControl", 62, 0x40000, "Control_R", 105, "Right Control", "Ctrl"},
        {DictationHotkey::fn, "fn", 63, 0x800000, nullptr, 0, "Fn", "fn"},
        {DictationHotkey::rightCommand, "rightCommand", 54, 0x100000, "Super_R", 134, "Right Super", "Super"},
        {DictationHotkey::rightShift, "rightShift", 60, 0x20000, "Shift_R", 62, "Right Shift", "Shift"},
    }};
    return table;
}

const DictationHotkeyInfo &info(DictationHotkey hotkey)
{
    return allDictationHotkeys()[static_cast<std::size_t>(hotkey)];
}

QString rawValue(DictationHotkey hotkey)
{
    return QString::fromLatin1(info(hotkey).rawValue);
}

QString displayName(DictationHotkey hotkey)
{
    return QString::fromLatin1(info(hotkey).displayName);
}

QString symbol(DictationHotkey hotkey)
{
    return QString::fromLatin1(info(hotkey).symbol);
}

bool isAvailable(DictationHotkey hotkey)
{
    return info(hotkey).x11Keysym != nullptr;
}

std::optional<DictationHotkey> dictationHotkeyFromRawValue(const QString &raw)
{
    for (const auto &entry : allDictationHotkeys()) {
        if (raw == QLatin1String(entry.rawValue))
            return entry.hotkey;
    }
    return std::nullopt;
}

} // namespace vesk
