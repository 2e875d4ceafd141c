#pragma once

#include <QVariantList>

namespace vesk {

class DeviceManager;

/// The microphone menu that the Recording and Settings pages share, over the device
/// catalogue: "No input devices" while none is attached; the remembered microphone while it is
/// absent, as "Unavailable (<uid>)" (a uid longer than 16 characters cut to 13 and "…"); then
/// each device by name, " (built-in)" added for the machine's own.
class MicrophonePicker {
public:
    explicit MicrophonePicker(DeviceManager &devices) : devices_(devices) {}

    /// The chosen microphone is remembered but not attached.
    bool selectedMissing() const;
    /// Each entry: "text" and "uid" (null for "No input devices").
    QVariantList entries() const;
    /// The entry of the chosen microphone ("No input devices" while nothing is chosen or
    /// attached); -1 when the choice is not listed.
    int currentIndex() const;
    /// Chooses the microphone of an entry; the entry without a uid does nothing.
    void choose(int index);

private:
    DeviceManager &devices_;
};

} // namespace vesk
