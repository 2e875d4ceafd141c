/*
 * Keeps a list of input devices in step with the audio system and works out which microphone to
 * record from. The choice is held as a uid and looked up in devices_ at each question, so the
 * device returned carries its present id. Only refresh() replaces devices_, and after construction
 * only select() changes the choice. Changes reported by the audio system come back to refresh()
 * through the event loop.
 */
#include "Recording/DeviceManager.h"

#include <QHash>
#include <QStringList>

#include "Log/Log.h"
#include "Settings/AppSettings.h"

namespace vesk {

namespace {

QString entry(const AudioInputDevice &device)
{
    return device.name + QLatin1Char('[') + QString::number(device.id) + QLatin1Char(']');
}

} // namespace

DeviceManager::DeviceManager(std::shared_ptr<AudioDeviceSystem> system, AppSettings &settings, QObject *parent)
    : QObject(parent)
    , system_(std::move(system))
    , settings_(settings)
    , log_(log::logger("com.getvesk.recording", "DeviceManager"))
{
    // Loaded before refresh() so that the first log line shows the stored choice and whether it is
    // missing.
    const std::optional<QString> stored = settings_.selectedMicrophoneUID();
    if (stored)
        selectedDeviceUID_ = *stored;

    refresh();

    // Kept even while the audio system cannot watch its devices; it is heard from once it can.
    system_->setDeviceListListener([this] {
        // Queued, so refresh() runs later on this object's own thread, whichever thread calls the
        // listener.
        QMetaObject::invokeMethod(this, &DeviceManager::refresh, Qt::QueuedConnection);
    });

    // A stored choice whose device is not attached is kept, so it applies again when the device
    // returns.
    if (!stored) {
        for (const AudioInputDevice &device : std::as_const(devices_)) {
            if (device.isBuiltIn) {
                select(device.uid);
                break;
            }
        }
    }
}

DeviceManager::~DeviceManager()
{
    // The listener captures this and must be gone before the object is.
    system_->setDeviceListListener(nullptr);
}

std::optional<AudioInputDevice> DeviceManager::selectedDevice() const
{
    // QString treats null and empty as equal, so "nothing chosen" is ruled out before comparing
    // uids.
    if (selectedDeviceUID_.isNull())
        return std::nullopt;
    for (const AudioInputDevice &device : devices_)
        if (device.uid == selectedDeviceUID_)
            return device;
    return std::nullopt;
}

std::optional<AudioInputDevice> DeviceManager::defaultInputDevice() const
{
    const std::optional<QString> uid = system_->defaultInputDeviceUid();
    if (!uid)
        return std::nullopt;
    for (const AudioInputDevice &device : devices_)
        if (device.uid == *uid)
            return device;
    return std::nullopt;
}

std::optional<AudioInputDevice> DeviceManager::deviceForCapture() const
{
    if (auto device = selectedDevice())
        return device;
    if (auto device = defaultInputDevice())
        return device;
    for (const AudioInputDevice &device : devices_)
        if (device.isBuiltIn)
            return device;
    if (!devices_.isEmpty())
        return devices_.first();
    return std::nullopt;
}

std::optional<AudioInputDevice> DeviceManager::replacementFor(const AudioInputDevice &lost)
{
    // The loss may not have reached devices_ yet.
    refresh();
    for (const AudioInputDevice &device : std::as_const(devices_)) {
        // Even a fresh list may still hold the lost device, so it is skipped by uid.
        if (device.isBuiltIn && device.uid != lost.uid) {
            if (lost.uid == selectedDeviceUID_)
                select(device.uid);
            return device;
        }
    }
    return std::nullopt;
}

void DeviceManager::refresh()
{
    const std::vector<AudioInputDevice> listed = system_->inputDevices();
    const QList<AudioInputDevice> now(listed.begin(), listed.end());

    // Keyed by uid because a device can return with another id.
    QHash<QString, AudioInputDevice> before;
    for (const AudioInputDevice &device : std::as_const(devices_))
        before.insert(device.uid, device);
    QHash<QString, AudioInputDevice> after;
    for (const AudioInputDevice &device : now)
        after.insert(device.uid, device);

    QStringList added, removed, idChanged;
    for (const AudioInputDevice &device : now) {
        const auto old = before.constFind(device.uid);
        if (old == before.constEnd())
            added << entry(device);
        else if (old->id != device.id)
            idChanged << device.name + QLatin1Char('[') + QString::number(old->id) + QStringLiteral("→")
                             + QString::number(device.id) + QLatin1Char(']');
    }
    // Needs the old devices_, so it runs before the list is replaced below.
    for (const AudioInputDevice &device : std::as_const(devices_))
        if (!after.contains(device.uid))
            removed << entry(device);

    // The comparison includes order: a mere reordering emits the signal but leaves the three lists
    // empty and logs nothing.
    if (now != devices_) {
        devices_ = now;
        emit devicesChanged();
    }

    if (!added.isEmpty() || !removed.isEmpty() || !idChanged.isEmpty()) {
        const bool selectedMissing = !selectedDeviceUID_.isNull() && !selectedDevice();
        log_->info("device list changed: added=[{}] removed=[{}] idChanged=[{}] selectedUID={} selectedMissing={}",
                   added.join(QLatin1Char(',')).toStdString(), removed.join(QLatin1Char(',')).toStdString(),
                   idChanged.join(QLatin1Char(',')).toStdString(),
                   selectedDeviceUID_.isNull() ? std::string("nil") : selectedDeviceUID_.toStdString(),
                   selectedMissing ? "true" : "false");
    }
}

void DeviceManager::select(const QString &uid)
{
    setSelectedDeviceUID(uid);
    settings_.setSelectedMicrophoneUID(uid);
    // Stays 0 in the log when the uid is not listed.
    quint32 id = 0;
    for (const AudioInputDevice &device : std::as_const(devices_))
        if (device.uid == uid) {
            id = device.id;
            break;
        }
    log_->info("selected uid={} id={}", uid.toStdString(), id);
}

void DeviceManager::setSelectedDeviceUID(const QString &uid)
{
    // The isNull() test tells a null uid from an empty one, which == does not.
    if (uid == selectedDeviceUID_ && uid.isNull() == selectedDeviceUID_.isNull())
        return;
    selectedDeviceUID_ = uid;
    emit selectedDeviceUIDChanged();
}

} // namespace vesk
