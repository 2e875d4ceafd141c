#include "Recording/PulseSystemAudioCapture.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "testing/AudioTestSignals.h"
#include "testing/PulseTestTools.h"

namespace vesk {
namespace {

using namespace std::chrono_literals;

TEST(PulseSystemAudioCapture, RecordsWhatPlaysOnTheDefaultSink)
{
    std::mutex mutex;
    std::vector<float> samples;
    std::set<std::thread::id> threads;
    bool formatsRight = true;
    PulseSystemAudioCapture capture(
        48000.0, 1,
        [&](const platform::AudioPcmBuffer &buffer) {
            std::lock_guard lock(mutex);
            formatsRight = formatsRight && buffer.format == platform::AudioFormat{48000, 1, true}
                           && buffer.frameLength <= 4096 && buffer.samples.size() == buffer.frameLength;
            samples.insert(samples.end(), buffer.samples.begin(), buffer.samples.end());
            threads.insert(std::this_thread::get_id());
        },
        [](const SystemCaptureError &error) { ADD_FAILURE() << error.what(); });
    capture.start();
    std::this_thread::sleep_for(100ms);
    vesk::testing::playToSink("test_speaker", vesk::testing::sine(1000, 0.5, 48000 / 2));
    std::this_thread::sleep_for(100ms);
    capture.stop();

    EXPECT_TRUE(formatsRight);
    EXPECT_EQ(threads.size(), 1u);
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
    // The whole tone came through, at its level, and the monitor kept streaming around it.
    std::size_t toneBlocks = 0;
    double loudest = 0;
    for (std::size_t at = 0; at + 480 <= samples.size(); at += 480) {
        const double amplitude = vesk::testing::toneAmplitude(samples.data() + at, 480, 1000);
        loudest = std::max(loudest, amplitude);
        toneBlocks += amplitude > 0.45 ? 1 : 0;
    }
    EXPECT_NEAR(loudest, 0.5, 0.03);
    EXPECT_GE(toneBlocks, 45u);
    EXPECT_GE(samples.size(), std::size_t(48000 * 6 / 10));
}

TEST(PulseSystemAudioCapture, ReportsAnOutputDeviceThatGoesAway)
{
    vesk::testing::LoadedModule sink("module-null-sink", "sink_name=gone_sink norewinds=1");
    vesk::testing::pactl("set-default-sink gone_sink");
    std::mutex mutex;
    std::condition_variable reported;
    std::optional<std::string> error;
    PulseSystemAudioCapture capture(
        48000.0, 1, [](const platform::AudioPcmBuffer &) {},
        [&](const SystemCaptureError &e) {
            std::lock_guard lock(mutex);
            error = e.what();
            reported.notify_all();
        });
    capture.start();
    vesk::testing::pactl("set-default-sink test_speaker");
    sink.unload();
    std::unique_lock lock(mutex);
    ASSERT_TRUE(reported.wait_for(lock, 5s, [&] { return error.has_value(); }));
    EXPECT_FALSE(error->empty());
    lock.unlock();
    capture.stop();
}

TEST(PulseSystemAudioCapture, RefusesImpossibleFormats)
{
    for (const auto &[rate, channels] : {std::pair{0.0, 1u}, std::pair{std::nan(""), 1u}, std::pair{48000.0, 0u}}) {
        PulseSystemAudioCapture capture(rate, channels, [](const platform::AudioPcmBuffer &) {},
                                        [](const SystemCaptureError &) {});
        EXPECT_THROW(capture.start(), SystemCaptureError);
    }
}

} // namespace
} // namespace vesk
