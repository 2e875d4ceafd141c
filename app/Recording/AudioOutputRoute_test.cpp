/*
 * Checks the route classification twice: directly, with a table of device descriptions, and
 * through an OutputDeviceMonitor that reads a fake audio system. The table pins down both the
 * recognised devices and the ones that must stay unknown.
 */
#include "Recording/AudioOutputRoute.h"

#include <gtest/gtest.h>

#include "Recording/FakeAudioDeviceSystem.h"
#include "Recording/OutputDeviceMonitor.h"

namespace vesk {
namespace {

// One row of the table: the label printed on failure, the input and the expected route.
struct Case {
    const char *what;
    OutputDeviceInfo device;
    AudioOutputRoute route;
};

// Several rows differ from a neighbour in a single aspect, so that each clue is tested without the
// others, such as a port known by its name alone.
TEST(AudioOutputRoute, ClassifiesTheDefaultOutputDevice)
{
    // The device strings are positional: driver, bus, form factor, port name, port type.
    // Reordering the fields of OutputDeviceInfo would silently change what these rows test.
    const Case cases[] = {
        {"laptop speakers", {"module-alsa-card.c", "pci", "internal", "analog-output-speaker", "speaker"}, AudioOutputRoute::speakers},
        {"built-in, no port", {"module-alsa-card.c", "pci", "", "", ""}, AudioOutputRoute::speakers},
        {"internal form factor", {"module-alsa-card.c", "", "internal", "", ""}, AudioOutputRoute::speakers},
        {"headphone jack", {"module-alsa-card.c", "pci", "internal", "analog-output-headphones", "headphones"}, AudioOutputRoute::headphones},
        {"headphone port by name", {"module-alsa-card.c", "pci", "", "[Out] Headphones", ""}, AudioOutputRoute::headphones},
        {"headset jack", {"module-alsa-card.c", "pci", "", "analog-output-headset", ""}, AudioOutputRoute::headphones},
        {"line out", {"module-alsa-card.c", "pci", "", "analog-output-lineout", "line"}, AudioOutputRoute::speakers},
        {"HDMI monitor", {"module-alsa-card.c", "pci", "", "hdmi-output-0", "hdmi"}, AudioOutputRoute::external},
        {"DisplayPort by name", {"module-alsa-card.c", "pci", "", "[Out] DisplayPort1", ""}, AudioOutputRoute::external},
        {"AirPlay", {"module-raop-sink.c", "", "", "", ""}, AudioOutputRoute::external},
        {"Bluetooth earphones", {"module-bluez5-device.c", "bluetooth", "headphone", "headphone-output", "headphones"}, AudioOutputRoute::headphones},
        {"USB headset", {"module-alsa-card.c", "usb", "headset", "analog-output", ""}, AudioOutputRoute::headphones},
        {"null sink", {"module-null-sink.c", "", "", "", ""}, AudioOutputRoute::unknown},
        {"combined sink", {"module-combine-sink.c", "", "", "", ""}, AudioOutputRoute::unknown},
        {"firewire", {"module-alsa-card.c", "firewire", "", "", ""}, AudioOutputRoute::unknown},
    };
    // EXPECT_EQ lets the remaining rows run after a mismatch, and the label tells which row
    // failed.
    for (const Case &c : cases)
        EXPECT_EQ(classifyOutputRoute(c.device), c.route) << c.what;
}

// Covers the monitor both without an output device and after one appears.
TEST(AudioOutputRoute, NoOutputDeviceIsUnknown)
{
    auto system = std::make_shared<FakeAudioDeviceSystem>();
    const OutputDeviceMonitor monitor(system);
    EXPECT_EQ(monitor.currentRoute(), AudioOutputRoute::unknown);
    // Set after the monitor has already answered once, so the second answer cannot be one it kept
    // from the first call.
    system->outputDevice = OutputDeviceInfo{"module-alsa-card.c", "pci", "", "", ""};
    EXPECT_EQ(monitor.currentRoute(), AudioOutputRoute::speakers);
}

} // namespace
} // namespace vesk
