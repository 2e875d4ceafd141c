/*
 * Holds the one table of hotkeys and the conversions around it. Settings store a key as its raw
 * text, which is turned back into an enum value by searching the table, while info() goes the
 * other way by position. The texts for the screens come from separate switches, so a new key needs
 * a row, an enum value and a case in both.
 */
#include "Settings/DictationHotkey.h"

namespace vesk {

// Rows must stand in the order of the enum. Left and right variants share a mask, such as 0x80000
// for both Option keys, so only keyCode (61 or 58) tells them apart.
const std::array<DictationHotkeyInfo, 7> &allDictationHotkeys()
{
    static const std::array<DictationHotkeyInfo, 7> table{{
        {DictationHotkey::rightOption, "rightOption", 61, 0x80000, "Alt_R", 108},
        {DictationHotkey::leftOption, "leftOption", 58, 0x80000, "Alt_L", 64},
        {DictationHotkey::leftControl, "leftControl", 59, 0x40000, "Control_L", 37},
        {DictationHotkey::rightControl, "rightControl", 62, 0x40000, "Control_R", 105},
        {DictationHotkey::fn, "fn", 63, 0x800000, nullptr, 0},
        {DictationHotkey::rightCommand, "rightCommand", 54, 0x100000, "Super_R", 134},
        {DictationHotkey::rightShift, "rightShift", 60, 0x20000, "Shift_R", 62},
    }};
    return table;
}

// Indexes without a search or range check: fn is enumerator 4 and so takes the fifth row. A value
// cast from an arbitrary number would read past the table.
const DictationHotkeyInfo &info(DictationHotkey hotkey)
{
    return allDictationHotkeys()[static_cast<std::size_t>(hotkey)];
}

QString rawValue(DictationHotkey hotkey)
{
    return QString::fromLatin1(info(hotkey).rawValue);
}

std::optional<DictationHotkey> dictationHotkeyFromRawValue(const QString &raw)
{
    for (const auto &entry : allDictationHotkeys()) {
        if (raw == QLatin1String(entry.rawValue))
            return entry.hotkey;
    }
    return std::nullopt;
}

QString displayName(DictationHotkey hotkey)
{
    switch (hotkey) {
    case DictationHotkey::rightOption:
        return QStringLiteral("Right Alt");
    case DictationHotkey::leftOption:
        return QStringLiteral("Left Alt");
    case DictationHotkey::leftControl:
        return QStringLiteral("Left Ctrl");
    case DictationHotkey::rightControl:
        return QStringLiteral("Right Ctrl");
    case DictationHotkey::fn:
        return QStringLiteral("Fn");
    case DictationHotkey::rightCommand:
        return QStringLiteral("Right Super");
    case DictationHotkey::rightShift:
        return QStringLiteral("Right Shift");
    }
    // Reached only by a value outside the enum. Without a default label, compilers can warn when a
    // new key lacks a case.
    return {};
}

QString symbol(DictationHotkey hotkey)
{
    switch (hotkey) {
    case DictationHotkey::rightOption:
    case DictationHotkey::leftOption:
        return QStringLiteral("Alt");
    case DictationHotkey::leftControl:
    case DictationHotkey::rightControl:
        return QStringLiteral("Ctrl");
    case DictationHotkey::fn:
        return QStringLiteral("fn");
    case DictationHotkey::rightCommand:
        return QStringLiteral("Super");
    case DictationHotkey::rightShift:
        return QStringLiteral("Shift");
    }
    return {};
}

} // namespace vesk
