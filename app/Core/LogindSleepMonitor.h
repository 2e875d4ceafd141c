#pragma once

#include <memory>

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>

#include "Core/SleepMonitor.h"

namespace spdlog {
class logger;
}

namespace vesk {

/// Sleep notice from systemd-logind on the system bus: holds a "delay" sleep inhibitor while
/// awake, emits aboutToSleep() on PrepareForSleep(true) and then lets the inhibitor go, and
/// takes a new one after waking. Without logind it never fires.
class LogindSleepMonitor final : public SleepMonitor {
    Q_OBJECT

public:
    explicit LogindSleepMonitor(QDBusConnection bus, QObject *parent = nullptr);

    bool holdsInhibitor() const { return inhibitor_.isValid(); }

signals:
    /// The inhibitor was taken (after start or after waking).
    void inhibitorTaken();

private slots:
    void prepareForSleep(bool start);

private:
    void takeInhibitor();

    QDBusConnection bus_;
    QDBusUnixFileDescriptor inhibitor_;
    std::shared_ptr<spdlog::logger> log_;
};

} // namespace vesk
