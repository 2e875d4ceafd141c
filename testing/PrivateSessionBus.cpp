/*
 * Runs dbus-daemon as a child process and keeps the address it prints.
 */
#include "testing/PrivateSessionBus.h"

namespace vesk::testing {

PrivateSessionBus::~PrivateSessionBus()
{
    if (daemon_.state() != QProcess::NotRunning) {
        daemon_.terminate();
        daemon_.waitForFinished();
    }
}

bool PrivateSessionBus::start(const QProcessEnvironment &environment)
{
    daemon_.setProcessEnvironment(environment);
    // Without forking, the daemon stays this QProcess's own child, which the destructor can
    // terminate.
    daemon_.start(QStringLiteral("dbus-daemon"),
                  {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    // The printed address shows that the bus is up.
    if (!daemon_.waitForStarted() || !daemon_.waitForReadyRead(10000))
        return false;
    address_ = QString::fromUtf8(daemon_.readLine().trimmed());
    return !address_.isEmpty();
}

} // namespace vesk::testing
