/*
 * Plays a 1 kHz tone into PulseAudio sinks and checks what a running capture delivers: on one
 * fixed output, while the default output changes, and against a server that answers, refuses or
 * ignores the event subscription. The buffers arrive on another thread, so the tests gather
 * samples under a mutex and judge them as amplitudes over 10 ms blocks. The server is steered and
 * queried through pactl, and a move to another sink is recognised by its log line, so a log sink
 * has to be registered before the change.
 */
#include "Recording/PulseSystemAudioCapture.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <optional>
#include <utility>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "Log/Log.h"
#include "Platform/Pulse/PulseContext.h"
#include "Recording/SystemRecorderPlatform.h"
#include "testing/AudioTestSignals.h"
#include "testing/PulseTestTools.h"
#include "testing/SoundServerRelay.h"
#include "testing/TemporaryFolder.h"
#include "testing/TimeTaken.h"

namespace vesk {
namespace {

using namespace std::chrono_literals;

TEST(PulseSystemAudioCapture, RecordsWhatPlaysOnTheDefaultSink)
{
    std::mutex mutex;
    std::vector<float> samples;
    std::set<std::thread::id> threads;
    // Written by the callback under the mutex but read without it further down, which holds only
    // because stop() comes before the checks.
    bool formatsRight = true;
    PulseSystemAudioCapture capture(
        48000.0, 1, SystemRecorderPlatform::captureFragment,
        [&](const platform::AudioPcmBuffer &buffer) {
            std::lock_guard lock(mutex);
            // With one channel the sample count equals the frame count, so a longer or shorter
            // vector would mean a wrong layout.
            formatsRight = formatsRight && buffer.format == platform::AudioFormat{48000, 1, true}
                           && buffer.frameLength <= 4096 && buffer.samples.size() == buffer.frameLength;
            samples.insert(samples.end(), buffer.samples.begin(), buffer.samples.end());
            threads.insert(std::this_thread::get_id());
        },
        [](const SystemCaptureError &error) { ADD_FAILURE() << error.what(); });
    capture.start();
    std::this_thread::sleep_for(100ms);
    // 24000 samples are half a second of tone. With the two pauses of 100 ms around it about 0.7 s
    // should be captured, and the last check asks for at least 0.6 s.
    vesk::testing::playToSink("test_speaker", vesk::testing::sine(1000, 0.5, 48000 / 2));
    std::this_thread::sleep_for(100ms);
    capture.stop();

    EXPECT_TRUE(formatsRight);
    EXPECT_EQ(threads.size(), 1u);
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
    // The whole tone came through, at its level, and the monitor kept streaming around it.
    std::size_t toneBlocks = 0;
    double loudest = 0;
    // 480 samples are 10 ms, exactly ten periods of 1 kHz, so the measured amplitude does not
    // depend on where in the tone a block begins. A shorter rest at the end is left out.
    for (std::size_t at = 0; at + 480 <= samples.size(); at += 480) {
        const double amplitude = vesk::testing::toneAmplitude(samples.data() + at, 480, 1000);
        loudest = std::max(loudest, amplitude);
        toneBlocks += amplitude > 0.45 ? 1 : 0;
    }
    EXPECT_NEAR(loudest, 0.5, 0.03);
    // Half a second holds 50 such blocks; the five to spare cover the blocks the tone fills only
    // partly at its start and end.
    EXPECT_GE(toneBlocks, 45u);
    EXPECT_GE(samples.size(), std::size_t(48000 * 6 / 10));
}

/// What a capture delivered since the last take().
struct Collected {
    std::mutex mutex;
    std::vector<float> samples;

    void add(const platform::AudioPcmBuffer &buffer)
    {
        std::lock_guard lock(mutex);
        samples.insert(samples.end(), buffer.samples.begin(), buffer.samples.end());
    }
    std::vector<float> take()
    {
        std::lock_guard lock(mutex);
        // Leaves an empty vector behind in the same locked step, so no buffer is lost or returned
        // twice between two calls.
        return std::exchange(samples, {});
    }
};

/// The largest 1 kHz amplitude over 10 ms blocks.
double loudestTone(const std::vector<float> &samples)
{
    // Stays 0 when there are fewer than 480 samples, so a capture that delivered nothing fails the
    // caller's comparison.
    double best = 0;
    for (std::size_t at = 0; at + 480 <= samples.size(); at += 480)
        best = std::max(best, vesk::testing::toneAmplitude(samples.data() + at, 480, 1000));
    return best;
}

/// Waits up to `timeout` for a log line; how long it took, or nothing.
std::optional<std::chrono::milliseconds> waitForLine(log::MemorySink &logs, const std::string &line,
                                                     std::chrono::milliseconds timeout = 3s)
{
    const auto start = std::chrono::steady_clock::now();
    // Looks every 10 ms, so the returned time can be that much longer than the move took. The
    // steady clock keeps it free of changes to the system time.
    while (std::chrono::steady_clock::now() - start < timeout) {
        if (logs.contains(line))
            return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
}

TEST(PulseSystemAudioCapture, FollowsTheDefaultOutput)
{
    auto logs = std::make_shared<log::MemorySink>();
    log::addSink(logs);
    // An optional, so that the last step can unload this sink while the capture is on it. Both
    // modules are declared before the capture and therefore outlive it.
    std::optional<vesk::testing::LoadedModule> first(std::in_place, "module-null-sink",
                                                     "sink_name=first_out rate=48000 norewinds=1");
    std::optional<vesk::testing::LoadedModule> second;
    vesk::testing::pactl("set-default-sink first_out");
    Collected collected;
    PulseSystemAudioCapture capture(
        48000.0, 1, SystemRecorderPlatform::captureFragment,
        [&](const platform::AudioPcmBuffer &buffer) { collected.add(buffer); },
        [](const SystemCaptureError &error) { ADD_FAILURE() << "capture ended: " << error.what(); });
    capture.start();

    // Each step changes the output; within a second the capture is on the monitor of the
    // new default, and what plays on that sink arrives.
    struct Step {
        const char *what;
        std::function<void()> change;
    };
    const Step steps[] = {
        {"default switched", [] { vesk::testing::pactl("set-default-sink test_speaker"); }},
        {"a new sink made the default",
         [&] {
             second.emplace("module-null-sink", "sink_name=second_out rate=48000 norewinds=1");
             vesk::testing::pactl("set-default-sink second_out");
         }},
        {"back to a sink it was on before", [] { vesk::testing::pactl("set-default-sink first_out"); }},
        {"the default sink unloaded (the server chooses the next)", [&] { first.reset(); }},
    };
    for (const Step &step : steps) {
        // Emptied before the change: otherwise the line of an earlier move to the same sink could
        // satisfy the wait.
        logs->clear();
        step.change();
        // Asked of the server instead of written in the table, because in the last step the server
        // picks the sink.
        std::string sink = vesk::testing::pactl("get-default-sink");
        // Cuts the line end that would spoil the match: in "first_out\n" the last character to
        // keep is at 8, so everything from 9 on goes.
        sink.erase(sink.find_last_not_of(" \n") + 1);
        const auto moved = waitForLine(*logs, "system audio follows the default output: capturing " + sink + ".monitor");
        // Has to stop the test here, as the next line reads the value. The wait allows 3 s and the
        // limit is 1 s, so a slow move is reported as slow and not as missing.
        ASSERT_TRUE(moved) << step.what;
        EXPECT_LT(*moved, 1000ms) << step.what;
        // Drops what was recorded before the tone, so that only sound played on the new sink
        // counts for this step.
        collected.take();
        vesk::testing::playToSink(sink, vesk::testing::sine(1000, 0.5, 48000 / 4));
        std::this_thread::sleep_for(100ms);
        EXPECT_NEAR(loudestTone(collected.take()), 0.5, 0.05) << step.what;
    }
    capture.stop();
    // The default is a setting of the server and would otherwise carry over to later tests. It is
    // put back after stop(), when no capture follows it any more.
    vesk::testing::pactl("set-default-sink test_speaker");
    log::removeSink(logs);
}

/// Whether the server has a client of that name, looked at until `expected` or a second passed.
bool serverHasClient(const std::string &name, bool expected)
{
    const auto deadline = std::chrono::steady_clock::now() + 1s;
    for (;;) {
        const bool has = vesk::testing::pactl("list clients").find("application.name = \"" + name + "\"") != std::string::npos;
        // Returns what was seen last, not whether it matched: with `expected` false the result is
        // true if the client is still listed after a second.
        if (has == expected || std::chrono::steady_clock::now() > deadline)
            return has;
        std::this_thread::sleep_for(20ms);
    }
}

// Following the output rests on the server's events: a start the server will not tell of output
// changes fails with the server's reason, in the answer time, and leaves no connection behind.
TEST(PulseSystemAudioCapture, StartsOnlyWhenTheServerTellsOfOutputChanges)
{
    using Subscriptions = vesk::testing::SoundServerRelay::Subscriptions;
    struct Case {
        const char *what;
        Subscriptions answer;
        std::optional<std::string> error;
    };
    const Case cases[] = {
        {"answered", Subscriptions::answered, std::nullopt},
        {"refused", Subscriptions::refused, pa_strerror(PA_ERR_ACCESS)},
        {"unanswered", Subscriptions::unanswered, platform::PulseContext::noAnswer},
    };
    auto logs = std::make_shared<log::MemorySink>();
    log::addSink(logs);
    for (const Case &c : cases) {
        // Destroyed in reverse order: the capture first, then the relay, the server and last the
        // folder holding the server's files.
        const vesk::testing::TemporaryFolder folder;
        vesk::testing::OwnPulseServer server(folder.path() / "pulse");
        const vesk::testing::SoundServerRelay relay(folder.path(), c.answer);
        std::atomic<int> errors = 0;
        PulseSystemAudioCapture capture(
            48000.0, 1, SystemRecorderPlatform::captureFragment, [](const platform::AudioPcmBuffer &) {},
            [&](const SystemCaptureError &) { ++errors; });
        std::optional<std::string> error;
        // The exception is caught inside the timed function, so a failing start is timed as well.
        const long long taken = vesk::testing::millisecondsTaken([&] {
            try {
                capture.start();
            } catch (const SystemCaptureError &failure) {
                error = failure.what();
            }
        });
        EXPECT_EQ(error, c.error) << c.what;
        // One limit for all three cases: the full answer timeout, which the unanswered case may
        // use up, and 1.5 s for everything else.
        EXPECT_LT(taken, platform::PulseContext::answerTimeout.count() + 1500) << c.what;
        if (!error) {
            EXPECT_TRUE(serverHasClient("Vesk system audio", true)) << c.what;
            logs->clear();
            const vesk::testing::LoadedModule sink("module-null-sink", "sink_name=next_out rate=48000 norewinds=1");
            vesk::testing::pactl("set-default-sink next_out");
            EXPECT_TRUE(waitForLine(*logs, "system audio follows the default output: capturing next_out.monitor")) << c.what;
            capture.stop();
        }
        // After a failed start the capture object still exists here, so start() itself must have
        // given up the connection.
        EXPECT_FALSE(serverHasClient("Vesk system audio", false)) << c.what;
        // A failed start is told by the exception alone and must not also reach onError.
        EXPECT_EQ(errors, 0) << c.what;
    }
    log::removeSink(logs);
}

TEST(PulseSystemAudioCapture, RefusesImpossibleFormats)
{
    // NaN is a case of its own because every ordered comparison with it is false, so a check such
    // as rate <= 0 lets it through.
    for (const auto &[rate, channels] : {std::pair{0.0, 1u}, std::pair{std::nan(""), 1u}, std::pair{48000.0, 0u}}) {
        PulseSystemAudioCapture capture(rate, channels, SystemRecorderPlatform::captureFragment, [](const platform::AudioPcmBuffer &) {},
                                        [](const SystemCaptureError &) {});
        EXPECT_THROW(capture.start(), SystemCaptureError);
    }
}

} // namespace
} // namespace vesk
