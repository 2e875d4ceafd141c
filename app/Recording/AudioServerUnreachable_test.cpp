// Every PulseAudio layer when no server answers: no devices, no route, captures that fail
// to start with a clear error.
#include <cstdlib>

#include <gtest/gtest.h>

#include "Recording/OutputDeviceMonitor.h"
#include "Recording/PulseAudioDeviceSystem.h"
#include "Recording/PulseMicCapture.h"
#include "Recording/PulseSystemAudioCapture.h"

namespace vesk {
namespace {

class AudioServerUnreachable : public ::testing::Test {
protected:
    void SetUp() override { setenv("PULSE_SERVER", "unix:/nonexistent/vesk/pulse/native", 1); }
};

TEST_F(AudioServerUnreachable, DeviceSystemAnswersEmpty)
{
    auto system = std::make_shared<PulseAudioDeviceSystem>();
    EXPECT_TRUE(system->inputDevices().empty());
    EXPECT_EQ(system->defaultInputDeviceUid(), std::nullopt);
    // Kept for when a server comes up.
    EXPECT_TRUE(system->setDeviceListListener([] {}));
    EXPECT_TRUE(system->setDeviceListListener(nullptr));
    EXPECT_EQ(OutputDeviceMonitor(system).currentRoute(), AudioOutputRoute::unknown);
}

TEST_F(AudioServerUnreachable, CapturesFailToStart)
{
    PulseMicCapture mic(1, std::chrono::milliseconds(10), [](const platform::AudioPcmBuffer &) {}, [](MicCapture::Loss) {});
    try {
        mic.start();
        FAIL() << "microphone started without a server";
    } catch (const MicCaptureError &error) {
        EXPECT_EQ(std::string(error.what()).rfind("Microphone capture error: PulseAudio connection → ", 0), 0u)
            << error.what();
    }
    PulseSystemAudioCapture system(48000.0, 1, std::chrono::milliseconds(10), [](const platform::AudioPcmBuffer &) {}, [](const SystemCaptureError &) {});
    EXPECT_THROW(system.start(), SystemCaptureError);
}

} // namespace
} // namespace vesk
