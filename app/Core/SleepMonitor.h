#pragma once

#include <QObject>

namespace vesk {

/// Tells when the machine is about to sleep. While the signal's receivers run, sleep waits;
/// it goes on once they have returned.
class SleepMonitor : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

signals:
    void aboutToSleep();
};

} // namespace vesk
