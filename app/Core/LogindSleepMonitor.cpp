/*
 * Subscribes to logind's PrepareForSleep signal and keeps an inhibitor file descriptor, whose
 * lifetime is the delay itself. The constructor and each wake-up start an asynchronous Inhibit
 * call; its reply fills inhibitor_, and going to sleep empties it again.
 */
#include "Core/LogindSleepMonitor.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

#include "Log/Log.h"

namespace vesk {
namespace {

const QString service = QStringLiteral("org.freedesktop.login1");
const QString path = QStringLiteral("/org/freedesktop/login1");
const QString managerInterface = QStringLiteral("org.freedesktop.login1.Manager");

} // namespace

LogindSleepMonitor::LogindSleepMonitor(QDBusConnection bus, QObject *parent)
    : SleepMonitor(parent)
    , bus_(std::move(bus))
    , log_(log::logger("com.getvesk.app", "SleepMonitor"))
{
    if (!bus_.isConnected())
        return;
    bus_.connect(service, path, managerInterface, QStringLiteral("PrepareForSleep"), this,
                 SLOT(prepareForSleep(bool)));
    takeInhibitor();
}

void LogindSleepMonitor::takeInhibitor()
{
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, managerInterface, QStringLiteral("Inhibit"));
    call << QStringLiteral("sleep") << QStringLiteral("Vesk") << QStringLiteral("Closing the meeting recording")
         << QStringLiteral("delay");
    auto *watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *finished) {
        finished->deleteLater();
        const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *finished;
        // An error leaves inhibitor_ as it was, and nothing retries until the next wake-up.
        if (reply.isError()) {
            log_->info("sleep inhibitor unavailable: {}", reply.error().message().toStdString());
            return;
        }
        inhibitor_ = reply.value();
        emit inhibitorTaken();
    });
}

void LogindSleepMonitor::prepareForSleep(bool start)
{
    if (!start) {
        takeInhibitor();
        return;
    }
    emit aboutToSleep();
    // Directly connected handlers have returned by now. Overwriting the descriptor before the emit
    // would drop the last reference, close it and let the machine sleep while they still work.
    inhibitor_ = QDBusUnixFileDescriptor();
}

} // namespace vesk
