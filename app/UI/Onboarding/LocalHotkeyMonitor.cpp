#include "UI/Onboarding/LocalHotkeyMonitor.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QWindow>

namespace vesk {

LocalHotkeyMonitor::LocalHotkeyMonitor(unsigned scanCode, std::function<void(bool down)> onKey,
                                       std::function<void()> onFocusLost, QObject *parent)
    : QObject(parent)
    , scanCode_(scanCode)
    , onKey_(std::move(onKey))
    , onFocusLost_(std::move(onFocusLost))
{
    if (scanCode_ != 0)
        QCoreApplication::instance()->installEventFilter(this);
}

LocalHotkeyMonitor::~LocalHotkeyMonitor()
{
    if (scanCode_ != 0)
        QCoreApplication::instance()->removeEventFilter(this);
}

bool LocalHotkeyMonitor::eventFilter(QObject *watched, QEvent *event)
{
    // A key event reaches the window first and is then handed on to its items; only the
    // window's copy counts, so that each key is seen once.
    const QEvent::Type type = event->type();
    if ((type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::FocusOut)
        || !qobject_cast<QWindow *>(watched))
        return false;
    // A window loses the focus after the application's focus window changed: none left means
    // another application has the keyboard now.
    if (type == QEvent::FocusOut) {
        if (held_ && !QGuiApplication::focusWindow()) {
            held_ = false;
            onFocusLost_();
        }
        return false;
    }
    const auto *key = static_cast<const QKeyEvent *>(event);
    if (key->nativeScanCode() != scanCode_ || key->isAutoRepeat())
        return false;
    held_ = type == QEvent::KeyPress;
    onKey_(held_);
    return false;
}

} // namespace vesk
