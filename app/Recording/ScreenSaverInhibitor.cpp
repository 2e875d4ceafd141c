/*
 * Asks the desktop's screen saver to hold off and gives back the cookie it answers with. prevent()
 * sends the request and returns at once; the cookie arrives later through the event loop, and
 * allow(), which the destructor also calls, returns it.
 */
#include "Recording/ScreenSaverInhibitor.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace vesk {

namespace {

QDBusMessage screenSaverCall(const QString &method)
{
    return QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.ScreenSaver"),
                                          QStringLiteral("/org/freedesktop/ScreenSaver"),
                                          QStringLiteral("org.freedesktop.ScreenSaver"), method);
}

} // namespace

ScreenSaverInhibitor::ScreenSaverInhibitor(QDBusConnection bus, QObject *parent)
    : QObject(parent), bus_(std::move(bus))
{
}

ScreenSaverInhibitor::~ScreenSaverInhibitor()
{
    allow();
}

void ScreenSaverInhibitor::prevent(const QString &reason)
{
    // A failed call leaves preventing_ true, so further calls do nothing until allow() clears it.
    if (preventing_ || !bus_.isConnected())
        return;
    preventing_ = true;
    const int request = ++request_;
    QDBusMessage call = screenSaverCall(QStringLiteral("Inhibit"));
    call << QCoreApplication::applicationName() << reason;
    auto *watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, request](QDBusPendingCallWatcher *watcher) {
        watcher->deleteLater();
        const QDBusPendingReply<uint> reply = *watcher;
        if (reply.isError())
            return;
        // The number tells a stale answer from the current one: after prevent, allow, prevent,
        // request_ is 2, so answer 1 is released and answer 2 kept.
        if (preventing_ && request == request_)
            cookie_ = reply.value();
        else
            release(reply.value());   // allowed again before the answer came
    });
}

void ScreenSaverInhibitor::allow()
{
    preventing_ = false;
    if (cookie_) {
        release(*cookie_);
        cookie_.reset();
    }
}

void ScreenSaverInhibitor::release(uint cookie)
{
    QDBusMessage call = screenSaverCall(QStringLiteral("UnInhibit"));
    call << cookie;
    bus_.asyncCall(call);
}

} // namespace vesk
