#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include <QObject>
#include <QString>

#include "Settings/DictationHotkey.h"

namespace vesk {

/// Watches one modifier key of the keyboard system-wide, whatever application has the focus,
/// and reports when it goes down and when it comes up. It only listens: the key still reaches
/// the focused application. Everything here runs on the thread the monitor was made on (the UI
/// thread), but `onReleaseSeen`.
class HotkeyMonitor : public QObject {
    Q_OBJECT
    Q_PROPERTY(State state READ state NOTIFY stateChanged)
    Q_PROPERTY(bool isInstalled READ isInstalled NOTIFY isInstalledChanged)
    Q_PROPERTY(QString lastError READ lastErrorText NOTIFY lastErrorChanged)

public:
    enum class State { idle, pressed };
    Q_ENUM(State)

    /// The text of a failed installation when the key events of the desktop cannot be watched.
    static const QString eventTapError;
    /// The text of a failed installation when fn is the chosen key.
    static const QString fnUnavailableError;

    explicit HotkeyMonitor(QObject *parent = nullptr);

    /// The watched key; a change takes effect with the next key event, without reinstalling.
    DictationHotkey hotkey() const { return hotkey_; }
    void setHotkey(DictationHotkey hotkey);

    State state() const { return state_; }
    bool isInstalled() const { return isInstalled_; }
    /// The message of the last failed installation, cleared by a successful one.
    std::optional<QString> lastError() const { return lastError_; }
    QString lastErrorText() const { return lastError_.value_or(QString()); }

    /// True when the key events are watched afterwards; a second call while installed does
    /// nothing and returns true.
    virtual bool install() = 0;
    /// Stops watching. A key held at that moment counts as released: `onRelease` runs before
    /// this returns.
    virtual void uninstall() = 0;

    std::function<void()> onPress;
    std::function<void()> onRelease;
    /// Runs once for each release as soon as it is seen, before `onRelease` and on the thread
    /// that reads the key events, which may be another one than the monitor's: for what must
    /// not wait until the monitor's thread is free. Set before install().
    std::function<void()> onReleaseSeen;

signals:
    void stateChanged();
    void isInstalledChanged();
    void lastErrorChanged();

protected:
    /// The edge detection for one key event: `ofWatchedKey` tells whether the event belongs to
    /// the watched key, `flags` holds the modifier bits of all keys held after it. The
    /// watched key is down while its modifier bit is set, so with both keys of one modifier
    /// held, letting go of the watched one first is no release yet.
    /// `releaseSeen` tells that `onReleaseSeen` has run for this release already.
    void handleFlagsChanged(bool ofWatchedKey, std::uint64_t flags, bool releaseSeen = false);
    /// Runs after `hotkey()` changed.
    virtual void hotkeyChanged() {}

    void setInstalled(bool installed);
    void setLastError(std::optional<QString> error);
    /// The end of an uninstallation: a held key is reported as released.
    void releaseIfPressed();

private:
    void setState(State state);

    DictationHotkey hotkey_ = DictationHotkey::rightOption;
    State state_ = State::idle;
    bool isInstalled_ = false;
    std::optional<QString> lastError_;
};

} // namespace vesk
