#pragma once

#include <QProcess>
#include <QString>

namespace vesk::testing {

/// A D-Bus session daemon of the test program's own, stopped when the object goes away.
class PrivateSessionBus {
public:
    ~PrivateSessionBus();

    /// Starts dbus-daemon and reads its address; false when it did not come up.
    bool start();
    /// The address to connect to with QDBusConnection::connectToBus.
    const QString &address() const { return address_; }

private:
    QProcess daemon_;
    QString address_;
};

} // namespace vesk::testing
