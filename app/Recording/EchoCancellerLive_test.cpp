// The canceller between the two live captures, the way a meeting recording runs it: the
// loudspeaker sound (the default sink's monitor) paces the work, and the microphone hears
// that sound again through a delayed echo path.
#include "Recording/EchoCanceller.h"

#include <chrono>
#include <cmath>
#include <deque>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "Recording/PulseAudioDeviceSystem.h"
#include "Recording/PulseMicCapture.h"
#include "Recording/PulseSystemAudioCapture.h"
#include "Recording/SystemRecorderPlatform.h"
#include "testing/AudioTestSignals.h"
#include "testing/PulseTestTools.h"

namespace vesk {
namespace {

using namespace std::chrono_literals;

TEST(EchoCancellerLive, RemovesTheLoudspeakerEchoFromTheMicrophone)
{
    // Everything played on the speaker reaches the microphone about 50 ms later.
    vesk::testing::LoadedModule echoPath("module-loopback",
                                         "source=test_speaker.monitor sink=test_mic_feed latency_msec=40 "
                                         "source_dont_move=true sink_dont_move=true");
    std::uint32_t micIndex = 0;
    for (const AudioInputDevice &device : PulseAudioDeviceSystem().inputDevices())
        if (device.uid == "test_mic")
            micIndex = device.id;

    std::mutex micLock;
    std::deque<float> micQueue;
    std::vector<float> heard, cleaned;   // written only on the system-audio thread
    EchoCanceller canceller(48000);

    PulseMicCapture mic(micIndex, SystemRecorderPlatform::captureFragment, [&](const platform::AudioPcmBuffer &buffer) {
        std::lock_guard lock(micLock);
        micQueue.insert(micQueue.end(), buffer.samples.begin(), buffer.samples.end());
    }, [](MicCapture::Loss) { ADD_FAILURE() << "microphone lost"; });
    PulseSystemAudioCapture system(
        48000.0, 1, SystemRecorderPlatform::captureFragment,
        [&](const platform::AudioPcmBuffer &buffer) {
            std::vector<float> block(buffer.frameLength, 0.0f);
            {
                std::lock_guard lock(micLock);
                const std::size_t k = std::min<std::size_t>(micQueue.size(), block.size());
                std::copy_n(micQueue.begin(), k, block.begin());
                micQueue.erase(micQueue.begin(), micQueue.begin() + std::ptrdiff_t(k));
            }
            heard.insert(heard.end(), block.begin(), block.end());
            canceller.cancelEcho(block.data(), buffer.samples.data(), static_cast<int>(block.size()));
            cleaned.insert(cleaned.end(), block.begin(), block.end());
        },
        [](const SystemCaptureError &error) { ADD_FAILURE() << error.what(); });

    mic.start();
    system.start();
    vesk::testing::playToSink("test_speaker", vesk::testing::speechLike(8 * 48000, 3));
    system.stop();
    mic.stop();

    // The last three seconds, after the canceller has settled.
    ASSERT_GE(heard.size(), std::size_t(7 * 48000));
    const std::size_t count = 3 * 48000, from = heard.size() - count - 4800;
    const double echo = vesk::testing::power(heard.data() + from, count);
    const double left = vesk::testing::power(cleaned.data() + from, count);
    ASSERT_GT(echo, 1e-4) << "no echo reached the microphone";
    const double reduction = 10 * std::log10(echo / std::max(left, 1e-20));
    RecordProperty("echo_reduction_db", std::to_string(reduction));
    EXPECT_GE(reduction, 20.0);
}

} // namespace
} // namespace vesk
