/*
 * Builds the microphone menu as a list of text and uid pairs and maps between list positions and
 * the device manager's selection. Nothing is cached: each call rebuilds the list, so an index is
 * valid only while devices and selection stay unchanged.
 */
#include "UI/Recording/MicrophonePicker.h"

#include <QVariantMap>

#include "Recording/DeviceManager.h"

namespace vesk {

namespace {

QString shortenedUid(const QString &uid)
{
    // A 20-character uid shows as 14 characters, the ellipsis included; the entry itself keeps the
    // full uid for matching.
    return uid.size() <= 16 ? uid : uid.left(13) + QStringLiteral("\u2026");
}

QVariantMap entry(const QString &text, const QString &uid)
{
    return QVariantMap{{QStringLiteral("text"), text}, {QStringLiteral("uid"), uid}};
}

} // namespace

bool MicrophonePicker::selectedMissing() const
{
    return !devices_.selectedDeviceUID().isEmpty() && !devices_.selectedDevice();
}

QVariantList MicrophonePicker::entries() const
{
    QVariantList entries;
    if (devices_.devices().isEmpty())
        entries.append(entry(QStringLiteral("No input devices"), QString()));
    // With nothing attached but a microphone remembered, this entry lands at index 1, after "No
    // input devices", and currentIndex() returns 1.
    if (selectedMissing()) {
        const QString uid = devices_.selectedDeviceUID();
        entries.append(entry(QStringLiteral("Unavailable (") + shortenedUid(uid) + QLatin1Char(')'), uid));
    }
    for (const AudioInputDevice &device : devices_.devices())
        entries.append(entry(device.isBuiltIn ? device.name + QStringLiteral(" (built-in)") : device.name, device.uid));
    return entries;
}

int MicrophonePicker::currentIndex() const
{
    const QString selected = devices_.selectedDeviceUID();
    const QVariantList all = entries();
    // An empty selection equals the null uid, since QString compares them as equal.
    for (int i = 0; i < all.size(); ++i)
        if (all[i].toMap().value(QStringLiteral("uid")).toString() == selected)
            return i;
    return -1;
}

void MicrophonePicker::choose(int index)
{
    const QVariantList all = entries();
    if (index < 0 || index >= all.size())
        return;
    const QString uid = all[index].toMap().value(QStringLiteral("uid")).toString();
    if (!uid.isEmpty())
        devices_.select(uid);
}

} // namespace vesk
