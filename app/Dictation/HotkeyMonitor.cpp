/*
 * Reduces key events to alternating presses and releases. A subclass passes each event to
 * handleFlagsChanged(), which compares the watched key's bit with state_ and runs the callbacks
 * only when the two differ. Setters store the value before they emit, so a slot reads the new one.
 */
#include "Dictation/HotkeyMonitor.h"

namespace vesk {

const QString HotkeyMonitor::eventTapError = QStringLiteral("Could not create event tap (Accessibility permission missing?)");
const QString HotkeyMonitor::fnUnavailableError =
    QStringLiteral("The fn key cannot be used as the dictation hotkey on this desktop. Choose another key.");

HotkeyMonitor::HotkeyMonitor(QObject *parent)
    : QObject(parent)
{
}

void HotkeyMonitor::setHotkey(DictationHotkey hotkey)
{
    // hotkeyChanged() runs only for a real change. state_ is left alone, so a key held now stays
    // pressed until a later event is judged by the new mask.
    if (hotkey_ == hotkey)
        return;
    hotkey_ = hotkey;
    hotkeyChanged();
}

void HotkeyMonitor::handleFlagsChanged(bool ofWatchedKey, std::uint64_t flags, bool releaseSeen)
{
    if (!ofWatchedKey)
        return;
    const bool down = (flags & info(hotkey_).flagMaskRaw) != 0;
    if (state_ == State::pressed) {
        if (down)
            return;
        // The state changes before the callbacks run, so one that calls releaseIfPressed() finds
        // idle and reports no second release.
        setState(State::idle);
        if (onReleaseSeen && !releaseSeen)
            onReleaseSeen();
        if (onRelease)
            onRelease();
    } else {
        if (!down)
            return;
        setState(State::pressed);
        if (onPress)
            onPress();
    }
}

void HotkeyMonitor::setInstalled(bool installed)
{
    if (isInstalled_ == installed)
        return;
    isInstalled_ = installed;
    emit isInstalledChanged();
}

void HotkeyMonitor::setLastError(std::optional<QString> error)
{
    if (lastError_ == error)
        return;
    lastError_ = std::move(error);
    emit lastErrorChanged();
}

void HotkeyMonitor::releaseIfPressed()
{
    if (state_ != State::pressed)
        return;
    setState(State::idle);
    if (onReleaseSeen)
        onReleaseSeen();
    if (onRelease)
        onRelease();
}

void HotkeyMonitor::setState(State state)
{
    if (state_ == state)
        return;
    state_ = state;
    emit stateChanged();
}

} // namespace vesk
