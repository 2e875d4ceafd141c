#pragma once

#include <memory>
#include <optional>

#include <QList>
#include <QObject>
#include <QString>

#include <spdlog/logger.h>

#include "Recording/AudioDeviceSystem.h"
#include "Recording/AudioInputDevice.h"

namespace vesk {

class AppSettings;

/// The catalogue of input devices and the user's choice of microphone. The list follows the
/// audio system as devices come and go; the choice is kept by uid in the setting
/// "selectedMicrophoneUID" and may name a device that is not attached. Lives on the UI
/// thread; observers hear real changes only.
class DeviceManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<vesk::AudioInputDevice> devices READ devices NOTIFY devicesChanged)
    Q_PROPERTY(QString selectedDeviceUID READ selectedDeviceUID NOTIFY selectedDeviceUIDChanged)

public:
    /// Reads the stored choice ("selectedMicrophoneUID"), lists the devices, starts following
    /// the device list and, when no choice was stored, chooses the first built-in device.
    DeviceManager(std::shared_ptr<AudioDeviceSystem> system, AppSettings &settings, QObject *parent = nullptr);
    ~DeviceManager() override;

    const QList<AudioInputDevice> &devices() const { return devices_; }
    /// The chosen uid; a null string when nothing is chosen.
    QString selectedDeviceUID() const { return selectedDeviceUID_; }

    /// The listed device with the chosen uid.
    std::optional<AudioInputDevice> selectedDevice() const;
    /// The system's default input device, when it is listed.
    std::optional<AudioInputDevice> defaultInputDevice() const;
    /// The device to record from: the chosen one, else the system default, else the first
    /// built-in one, else the first listed. None only when no device is listed.
    std::optional<AudioInputDevice> deviceForCapture() const;

    /// The microphone to go on recording with when `lost` went away during a recording:
    /// the first listed built-in device other than `lost`, after listing the devices again.
    /// When `lost` was the chosen microphone, the replacement becomes the choice.
    std::optional<AudioInputDevice> replacementFor(const AudioInputDevice &lost);

    /// Lists the devices again and logs what changed; never changes the choice.
    Q_INVOKABLE void refresh();
    /// Chooses a microphone by uid and stores the choice, listed or not.
    Q_INVOKABLE void select(const QString &uid);

signals:
    void devicesChanged();
    void selectedDeviceUIDChanged();

private:
    void setSelectedDeviceUID(const QString &uid);

    std::shared_ptr<AudioDeviceSystem> system_;
    AppSettings &settings_;
    QList<AudioInputDevice> devices_;
    QString selectedDeviceUID_;
    std::shared_ptr<spdlog::logger> log_;
};

} // namespace vesk
