#pragma once

#include <string>

namespace vesk {

/// Where the sound output goes; echo cancellation runs for speakers and external.
enum class AudioOutputRoute { speakers, headphones, external, unknown };

/// What the audio system tells of the default output device (a PulseAudio sink), in
/// PulseAudio's own words; empty where it tells nothing.
struct OutputDeviceInfo {
    std::string driver;       // the module that made the sink, e.g. "module-alsa-card.c"
    std::string bus;          // "device.bus": "pci", "usb", "bluetooth", ...
    std::string formFactor;   // "device.form_factor": "internal", "headphone", ...
    std::string portName;     // the active port, e.g. "analog-output-headphones"
    std::string portType;     // the active port's type: "speaker", "headphones", "hdmi", ...
};

/// Classifies the default output device:
/// - AirPlay (RAOP), HDMI and DisplayPort: external;
/// - Bluetooth and USB: headphones;
/// - built into the computer (bus pci, isa or platform, or form factor internal):
///   headphones when the active port is a headphone or headset jack, otherwise speakers;
/// - anything else (virtual and network sinks, unknown buses): unknown.
AudioOutputRoute classifyOutputRoute(const OutputDeviceInfo &device);

const char *toString(AudioOutputRoute route);

} // namespace vesk
