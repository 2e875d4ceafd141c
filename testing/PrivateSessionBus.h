#pragma once

#include <QProcess>
#include <QString>

namespace vesk::testing {

/// A D-Bus session daemon of the test program's own, stopped when the object goes away.
class PrivateSessionBus {
public:
    ~PrivateSessionBus();

    /// Starts dbus-daemon with `environment`, which the services it starts inherit, and reads
    /// its address; false when it did not come up.
    bool start(const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment());
    /// The address to connect to with QDBusConnection::connectToBus.
    const QString &address() const { return address_; }

private:
    QProcess daemon_;
    QString address_;
};

} // namespace vesk::testing
