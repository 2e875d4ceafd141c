/*
 * Exercises the microphone capture against a running PulseAudio server that already has a source
 * test_mic fed by the sink test_mic_feed. The tests load further modules where they need another
 * format or a source that can vanish, look up the source's index by name, and collect what the
 * capture delivers on its own thread. They cover the format and content of the buffers, silence
 * after stop(), the single report of a lost device, and a start that fails. Whatever a callback
 * writes to is declared before the capture, so that it outlives it.
 */
#include "Recording/PulseMicCapture.h"

#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "Log/Log.h"
#include "Recording/PulseAudioDeviceSystem.h"
#include "testing/AudioTestSignals.h"
#include "testing/PulseTestTools.h"

namespace vesk {
namespace {

using namespace std::chrono_literals;

/// Short fragments, as the dictation reads them.
constexpr auto fragment = 10ms;

std::uint32_t sourceIndex(const QString &uid)
{
    // The temporary device system is gone before the loop body runs; the loop walks the vector
    // that inputDevices() returned by value.
    for (const AudioInputDevice &device : PulseAudioDeviceSystem().inputDevices())
        if (device.uid == uid)
            return device.id;
    throw std::runtime_error("source not listed: " + uid.toStdString());
}

/// Everything a capture delivered.
struct Recorded {
    std::mutex mutex;
    std::vector<platform::AudioPcmBuffer> buffers;
    std::set<std::thread::id> threads;

    void add(const platform::AudioPcmBuffer &buffer)
    {
        // Runs on the capture's thread while the test may be reading, hence the lock. The thread
        // ids show afterwards where the buffers came from.
        std::lock_guard lock(mutex);
        buffers.push_back(buffer);
        threads.insert(std::this_thread::get_id());
    }
    /// One channel of everything recorded; once the capture has stopped.
    std::vector<float> channel(std::uint32_t c) const
    {
        // Takes no lock, so it must not run while buffers still arrive. Frame f of a channel lies
        // f * stride() samples after that channel's first one.
        std::vector<float> out;
        for (const auto &b : buffers)
            for (std::uint32_t f = 0; f < b.frameLength; ++f)
                out.push_back(b.channelData(c)[f * b.stride()]);
        return out;
    }
};

/// The largest 1 kHz amplitude over 10 ms blocks.
double loudestTone(const std::vector<float> &samples, double rate)
{
    // 480 samples at 48000 Hz and 441 at 44100 Hz, ten full periods of 1 kHz either way. Taking
    // the best block leaves out the silence recorded before and after the tone; a last block that
    // is not full is skipped.
    const auto block = static_cast<std::size_t>(rate / 100);
    double best = 0;
    for (std::size_t at = 0; at + block <= samples.size(); at += block)
        best = std::max(best, vesk::testing::toneAmplitude(samples.data() + at, block, 1000, rate));
    return best;
}

struct SourceCase {
    const char *name;
    const char *feedArguments;     // the null sink that the test plays into
    const char *sourceArguments;   // the microphone made from its monitor
    double rate;
    std::uint32_t channels;
};

TEST(PulseMicCapture, RecordsTheSourceInItsOwnFormat)
{
    // Null arguments mean the server's existing test_mic; the other case builds its own sink and
    // source, to show that the rate and channel count follow the source and are not fixed.
    const SourceCase cases[] = {
        {"mono 48 kHz", nullptr, nullptr, 48000, 1},
        {"stereo 44.1 kHz", "sink_name=feed_44k rate=44100 channels=2 format=float32le norewinds=1",
         "source_name=mic_44k master=feed_44k.monitor rate=44100 channels=2", 44100, 2},
    };
    for (const SourceCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The source records from the feed's monitor, so the feed is loaded first; being declared
        // first, it is also destroyed last.
        std::optional<vesk::testing::LoadedModule> feed, source;
        std::string feedSink = "test_mic_feed";
        QString uid = QStringLiteral("test_mic");
        if (c.feedArguments != nullptr) {
            feed.emplace("module-null-sink", c.feedArguments);
            source.emplace("module-remap-source", c.sourceArguments);
            feedSink = "feed_44k";
            uid = QStringLiteral("mic_44k");
        }
        Recorded recorded;
        PulseMicCapture capture(sourceIndex(uid), fragment, [&](const platform::AudioPcmBuffer &b) { recorded.add(b); },
                                [](MicCapture::Loss) { ADD_FAILURE() << "lost"; });
        capture.start();
        std::this_thread::sleep_for(100ms);
        // Half a second of tone, counted at 48000 samples a second. The pauses around it give the
        // capture time to get going and to deliver the end of the tone.
        vesk::testing::playToSink(feedSink, vesk::testing::sine(1000, 0.5, 48000 / 2));
        std::this_thread::sleep_for(100ms);
        capture.stop();

        // stop() has returned: nothing arrives any more.
        ASSERT_FALSE(recorded.buffers.empty());
        for (const auto &b : recorded.buffers) {
            EXPECT_EQ(b.format, (platform::AudioFormat{c.rate, c.channels, true}));
            EXPECT_LE(b.frameLength, 4096u);
            EXPECT_EQ(b.samples.size(), std::size_t(b.frameLength) * c.channels);
        }
        // All buffers came on one thread, and it was not the one that called start().
        EXPECT_EQ(recorded.threads.size(), 1u);
        EXPECT_EQ(recorded.threads.count(std::this_thread::get_id()), 0u);
        for (std::uint32_t channel = 0; channel < c.channels; ++channel)
            EXPECT_NEAR(loudestTone(recorded.channel(channel), c.rate), 0.5, 0.05) << "channel " << channel;
    }
}

TEST(PulseMicCapture, DeliversNothingAfterStop)
{
    Recorded recorded;
    PulseMicCapture capture(sourceIndex(QStringLiteral("test_mic")), fragment, [&](const platform::AudioPcmBuffer &b) { recorded.add(b); },
                            [](MicCapture::Loss) { ADD_FAILURE() << "lost"; });
    capture.start();
    std::this_thread::sleep_for(100ms);
    capture.stop();
    // The count is taken after stop() has returned, so a single buffer more in the next 100 ms
    // fails the test. The check that it is above zero keeps the test from passing on a capture
    // that never delivered.
    std::size_t count = 0;
    {
        std::lock_guard lock(recorded.mutex);
        count = recorded.buffers.size();
    }
    EXPECT_GT(count, 0u);
    std::this_thread::sleep_for(100ms);
    std::lock_guard lock(recorded.mutex);
    EXPECT_EQ(recorded.buffers.size(), count);
    // A second stop() finds both pointers null and does nothing.
    capture.stop();
}

TEST(PulseMicCapture, DeviceThatGoesAwayIsReportedOnce)
{
    auto logs = std::make_shared<log::MemorySink>();
    log::addSink(logs);
    std::optional<vesk::testing::LoadedModule> source(std::in_place, "module-remap-source",
                                                      "source_name=brief_mic master=test_mic_feed.monitor channels=1");
    Recorded recorded;
    std::mutex mutex;
    std::vector<MicCapture::Loss> losses;
    PulseMicCapture capture(
        sourceIndex(QStringLiteral("brief_mic")), fragment, [&](const platform::AudioPcmBuffer &b) { recorded.add(b); },
        [&](MicCapture::Loss loss) {
            std::lock_guard lock(mutex);
            losses.push_back(loss);
        });
    capture.start();
    std::this_thread::sleep_for(50ms);
    source.reset();
    // Waits up to 2 seconds (200 times 10 ms) for the message, which the capture logs just before
    // it reports the loss. Seeing it therefore does not yet mean that `losses` is filled; stop()
    // comes before the list is read.
    for (int i = 0; i < 200 && !logs->contains("capture ended: Entity killed"); ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(logs->contains("capture ended: Entity killed"));
    capture.stop();
    std::lock_guard lock(mutex);
    // Comparing the whole list checks both the kind and that there was exactly one report.
    EXPECT_EQ(losses, std::vector<MicCapture::Loss>{MicCapture::Loss::device});
    log::removeSink(logs);
}

TEST(PulseMicCapture, UnknownDeviceFailsToStart)
{
    PulseMicCapture capture(999999, fragment, [](const platform::AudioPcmBuffer &) {}, [](MicCapture::Loss) {});
    try {
        capture.start();
        FAIL() << "started on a device that does not exist";
    } catch (const MicCaptureError &error) {
        // rfind from position 0 tests for a prefix: the text after the arrow is the server's own
        // error and is left open.
        EXPECT_EQ(std::string(error.what()).rfind("Microphone capture error: Select source index=999999 → ", 0), 0u)
            << error.what();
    }
    // start() threw after connecting, so the first call still has a connection to close; the
    // second has nothing left.
    capture.stop();
    capture.stop();
}

} // namespace
} // namespace vesk
