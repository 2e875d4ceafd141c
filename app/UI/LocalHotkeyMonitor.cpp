#include "UI/LocalHotkeyMonitor.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QWindow>

namespace vesk {

LocalHotkeyMonitor::LocalHotkeyMonitor(unsigned scanCode, std::function<void(bool down)> onKey, QObject *parent)
    : QObject(parent)
    , scanCode_(scanCode)
    , onKey_(std::move(onKey))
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
    if ((type != QEvent::KeyPress && type != QEvent::KeyRelease) || !qobject_cast<QWindow *>(watched))
        return false;
    const auto *key = static_cast<const QKeyEvent *>(event);
    if (key->nativeScanCode() != scanCode_ || key->isAutoRepeat())
        return false;
    onKey_(type == QEvent::KeyPress);
    return false;
}

} // namespace vesk
