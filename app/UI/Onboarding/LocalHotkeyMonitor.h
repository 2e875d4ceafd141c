#pragma once

#include <functional>

#include <QObject>

namespace vesk {

/// Watches one key while its events reach this application's windows, and only then: a key
/// held while another application has the focus goes unseen. The key is told apart by its
/// native scan code (on X11 the keycode, so left and right Alt differ), auto-repeats are
/// dropped, and the events go on to the window unchanged. Watches from construction to
/// destruction; UI thread only.
class LocalHotkeyMonitor : public QObject {
    Q_OBJECT

public:
    /// `onKey` runs with true when the key goes down and false when it comes up. `onFocusLost`
    /// runs instead of the release when the keyboard focus leaves this application while the
    /// key is held: its release will not be seen here. A scan code of 0 (a key the desktop does
    /// not report) watches nothing.
    LocalHotkeyMonitor(unsigned scanCode, std::function<void(bool down)> onKey, std::function<void()> onFocusLost,
                       QObject *parent = nullptr);
    ~LocalHotkeyMonitor() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    unsigned scanCode_;
    std::function<void(bool down)> onKey_;
    std::function<void()> onFocusLost_;
    bool held_ = false;
};

} // namespace vesk
