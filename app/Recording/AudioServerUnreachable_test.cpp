// Every PulseAudio layer when no server answers: no devices, no route, captures that fail
// to start with a clear error; a server that takes the connection and never answers holds
// none of them longer than the answer time.
#include <chrono>
#include <cstdlib>

#include <gtest/gtest.h>

#include "Recording/OutputDeviceMonitor.h"
#include "Platform/Pulse/PulseContext.h"
#include "Recording/PulseAudioDeviceSystem.h"
#include "Recording/PulseMicCapture.h"
#include "Recording/PulseSystemAudioCapture.h"
#include "testing/SilentSoundServer.h"
#include "testing/TemporaryFolder.h"
#include "testing/TimeTaken.h"

namespace vesk {
namespace {

// Points the client at a socket path that does not exist, so connecting fails at once and no
// answer time has to be waited out. SetUp runs before the test body, so the variable is in place
// before the objects built there connect.
class AudioServerUnreachable : public ::testing::Test {
protected:
    // The last argument, 1, replaces a value already set by the environment or the other fixture;
    // nothing here restores it.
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
        // rfind with position 0 can match at the start of the text alone, so 0 means the message
        // begins with this prefix. What follows the arrow is left open.
        EXPECT_EQ(std::string(error.what()).rfind("Microphone capture error: PulseAudio connection → ", 0), 0u)
            << error.what();
    }
    PulseSystemAudioCapture system(48000.0, 1, std::chrono::milliseconds(10), [](const platform::AudioPcmBuffer &) {}, [](const SystemCaptureError &) {});
    EXPECT_THROW(system.start(), SystemCaptureError);
}

class SilentAudioServer : public ::testing::Test {
protected:
    void SetUp() override { setenv("PULSE_SERVER", server.address().c_str(), 1); }

    vesk::testing::TemporaryFolder folder;
    // Declared after folder because its path comes from there; members are destroyed in reverse
    // order, so the server goes before its folder.
    vesk::testing::SilentSoundServer server{folder.path()};
    static constexpr long long answerMs = platform::PulseContext::answerTimeout.count();
};

TEST_F(SilentAudioServer, DeviceSystemDoesNotWaitForIt)
{
    std::shared_ptr<PulseAudioDeviceSystem> system;
    const long long made = vesk::testing::millisecondsTaken([&] { system = std::make_shared<PulseAudioDeviceSystem>(); });
    // Construction may spend firstConnectionWait on the silent server; the 500 ms on top allow for
    // a slow machine.
    EXPECT_LT(made, PulseAudioDeviceSystem::firstConnectionWait.count() + 500);
    const long long listed = vesk::testing::millisecondsTaken([&] {
        EXPECT_TRUE(system->inputDevices().empty());
        EXPECT_EQ(system->defaultInputDeviceUid(), std::nullopt);
        EXPECT_EQ(OutputDeviceMonitor(system).currentRoute(), AudioOutputRoute::unknown);
    });
    // One limit covers all three questions, so none of them may wait for the server again.
    EXPECT_LT(listed, 200);
}

TEST_F(SilentAudioServer, CapturesFailToStartInTime)
{
    PulseMicCapture mic(1, std::chrono::milliseconds(10), [](const platform::AudioPcmBuffer &) {}, [](MicCapture::Loss) {});
    const long long micMs = vesk::testing::millisecondsTaken([&] {
        try {
            mic.start();
            ADD_FAILURE() << "microphone started on a silent server";
        } catch (const MicCaptureError &error) {
            EXPECT_EQ(std::string(error.what()),
                      "Microphone capture error: PulseAudio connection → the sound server did not answer");
        }
    });
    // The lower bound shows that start() really waited for an answer instead of failing early for
    // another reason; 100 ms are allowed for timer inaccuracy.
    EXPECT_GE(micMs, answerMs - 100);
    EXPECT_LT(micMs, answerMs + 1500);
    PulseSystemAudioCapture system(48000.0, 1, std::chrono::milliseconds(10), [](const platform::AudioPcmBuffer &) {},
                                   [](const SystemCaptureError &) {});
    const long long systemMs = vesk::testing::millisecondsTaken([&] { EXPECT_THROW(system.start(), SystemCaptureError); });
    EXPECT_LT(systemMs, answerMs + 1500);
}

} // namespace
} // namespace vesk
