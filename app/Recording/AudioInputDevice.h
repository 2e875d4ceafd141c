#pragma once

#include <QHashFunctions>
#include <QObject>
#include <QString>

namespace vesk {

/// One audio input device (a PulseAudio source that is not a monitor).
struct AudioInputDevice {
    Q_GADGET
    Q_PROPERTY(quint32 id MEMBER id)
    Q_PROPERTY(QString uid MEMBER uid)
    Q_PROPERTY(QString name MEMBER name)
    Q_PROPERTY(bool isBuiltIn MEMBER isBuiltIn)

public:
    /// The source's index: valid while the device is attached, a new one after reconnecting.
    quint32 id = 0;
    /// The source's name: stable across reconnects and restarts.
    QString uid;
    /// The source's description, or "Unknown" when it has none.
    QString name;
    /// The device is part of the computer (not USB, Bluetooth or virtual).
    bool isBuiltIn = false;

    friend bool operator==(const AudioInputDevice &, const AudioInputDevice &) = default;
};

inline size_t qHash(const AudioInputDevice &device, size_t seed = 0)
{
    return qHashMulti(seed, device.id, device.uid, device.name, device.isBuiltIn);
}

} // namespace vesk
