/*
 * Sorts an output device into a route by a chain of tests in which the first match wins, working
 * only on the strings it is given.
 */
#include "Recording/AudioOutputRoute.h"

#include <algorithm>
#include <cctype>

namespace vesk {

namespace {

/// Whether `text` holds `part` (lower case), ignoring case.
bool contains(std::string text, const char *part)
{
    // The unsigned char parameter matters: std::tolower is undefined for negative values other
    // than EOF.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text.find(part) != std::string::npos;
}

} // namespace

AudioOutputRoute classifyOutputRoute(const OutputDeviceInfo &device)
{
    // Must precede the bus tests: an HDMI port on a "pci" card would otherwise come out as
    // speakers.
    if (contains(device.driver, "raop") || device.portType == "hdmi" || contains(device.portName, "hdmi")
        || contains(device.portName, "displayport"))
        return AudioOutputRoute::external;
    if (device.bus == "bluetooth" || device.bus == "usb")
        return AudioOutputRoute::headphones;
    if (device.bus == "pci" || device.bus == "isa" || device.bus == "platform" || device.formFactor == "internal") {
        // The port name is a second source for when the type is empty: "[Out] Headphones" alone
        // gives headphones.
        const bool jack = device.portType == "headphones" || device.portType == "headset"
                          || contains(device.portName, "headphone") || contains(device.portName, "headset");
        return jack ? AudioOutputRoute::headphones : AudioOutputRoute::speakers;
    }
    return AudioOutputRoute::unknown;
}

const char *toString(AudioOutputRoute route)
{
    switch (route) {
    case AudioOutputRoute::speakers:
        return "speakers";
    case AudioOutputRoute::headphones:
        return "headphones";
    case AudioOutputRoute::external:
        return "external";
    // Leaves the switch for the final return, which also serves values outside the enumeration.
    case AudioOutputRoute::unknown:
        break;
    }
    return "unknown";
}

} // namespace vesk
