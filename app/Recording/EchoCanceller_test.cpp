/*
 * Checks the canceller at two levels. Some tests plug in a processor that returns its frames
 * unchanged, so the output shows only how calls are cut into 480-sample frames, queued and handed
 * back. Others leave the processor to the canceller and compare signal power before and after on
 * synthetic speech, or check that samples pass through when there is no processor. Numbered
 * samples from ramp() and the processor's call log tie an output sample or frame to its place in
 * the input.
 */
#include "Recording/EchoCanceller.h"

#include <cmath>
#include <numeric>

#include <gtest/gtest.h>

#include "Recording/IdentityEchoProcessor.h"
#include "testing/AudioTestSignals.h"

namespace vesk {
namespace {

/// Samples 1, 2, 3, ... so that every sample tells where it came from.
std::vector<float> ramp(std::size_t first, std::size_t count)
{
    std::vector<float> samples(count);
    // Starts at first + 1, so no sample is 0 and a zero in the output can only be padding:
    // ramp(480, 2) gives 481, 482.
    std::iota(samples.begin(), samples.end(), float(first + 1));
    return samples;
}

struct FifoCase {
    int callSize;
    int callsWithZeros;   // the first calls start with zeros ...
    int zerosPerCall;     // ... this many
    int steadyLag;        // later calls hand back the input this many samples late
};

// GoogleTest finds this through the argument's namespace and prints it for a parameter instead of
// raw bytes.
void PrintTo(const FifoCase &c, std::ostream *out)
{
    *out << "calls of " << c.callSize;
}

class EchoCancellerFifo : public ::testing::TestWithParam<FifoCase> {};

TEST_P(EchoCancellerFifo, HandsBackAsManySamplesAsItReceives)
{
    const FifoCase c = GetParam();
    auto identity = std::make_unique<IdentityEchoProcessor>(480);
    EchoCanceller canceller(48000, std::move(identity));
    std::size_t handedBack = 0;   // processed samples returned so far
    for (int call = 0; call < 40; ++call) {
        const std::size_t first = std::size_t(call) * std::size_t(c.callSize);
        std::vector<float> capture = ramp(first, std::size_t(c.callSize));
        const std::vector<float> reference(std::size_t(c.callSize), 0.25f);
        canceller.cancelEcho(capture.data(), reference.data(), c.callSize);

        const int zeros = call < c.callsWithZeros ? c.zerosPerCall : 0;
        for (int i = 0; i < zeros; ++i)
            ASSERT_EQ(capture[std::size_t(i)], 0.0f) << "call " << call << " sample " << i;
        // handedBack runs on across the calls, so a lost, repeated or swapped sample fails at
        // once: after seven calls of 1024 it is 6720, and the eighth must start with 6721.
        for (int i = zeros; i < c.callSize; ++i)
            ASSERT_EQ(capture[std::size_t(i)], float(++handedBack)) << "call " << call << " sample " << i;
        if (call >= c.callsWithZeros) {
            // Samples received minus samples returned: after the eighth call of 1024 that is 8192
            // - 7744 = 448.
            ASSERT_EQ(first + std::size_t(c.callSize) - handedBack, std::size_t(c.steadyLag)) << "call " << call;
        }
    }
}

// A call of 1024 completes two frames (960 samples) and leaves 64 over, so 64 zeros fill each call
// until seven calls have left 448. The eighth brings the total to 8192, which completes 17 frames,
// and from then on enough is queued. Calls of 512 leave 32 each and reach 448 after 14. 480 and
// 960 are whole frames and never lag.
INSTANTIATE_TEST_SUITE_P(CallSizes, EchoCancellerFifo,
                         ::testing::Values(FifoCase{1024, 7, 64, 448}, FifoCase{512, 14, 32, 448},
                                           FifoCase{480, 0, 0, 0}, FifoCase{960, 0, 0, 0}),
                         [](const ::testing::TestParamInfo<FifoCase> &info) {
                             return "calls_of_" + std::to_string(info.param.callSize);
                         });

TEST(EchoCanceller, FirstShortCallGivesOnlyZeros)
{
    EchoCanceller canceller(48000, std::make_unique<IdentityEchoProcessor>(480));
    // One sample short of a frame: nothing can be processed yet, and the raw input must not leak
    // through.
    std::vector<float> capture = ramp(0, 479);
    const std::vector<float> reference(479, 0.5f);
    canceller.cancelEcho(capture.data(), reference.data(), 479);
    for (const float v : capture)
        EXPECT_EQ(v, 0.0f);
}

TEST(EchoCanceller, NothingToDoLeavesTheBufferUntouched)
{
    auto identity = std::make_unique<IdentityEchoProcessor>(480);
    // Taken before the move, to look into the processor while the canceller holds it.
    IdentityEchoProcessor *calls = identity.get();
    EchoCanceller canceller(48000, std::move(identity));
    std::vector<float> capture = ramp(0, 480);
    const std::vector<float> reference(480, 0.5f);
    for (const int count : {0, -1, -480})
        canceller.cancelEcho(capture.data(), reference.data(), count);
    EXPECT_EQ(capture, ramp(0, 480));
    EXPECT_TRUE(calls->calls.empty());
    // Nothing was queued by those calls: a whole frame now comes back at once.
    canceller.cancelEcho(capture.data(), reference.data(), 480);
    EXPECT_EQ(capture, ramp(0, 480));
}

TEST(EchoCanceller, GivesEachReferenceFrameBeforeItsCaptureFrame)
{
    auto identity = std::make_unique<IdentityEchoProcessor>(480);
    IdentityEchoProcessor *calls = identity.get();
    EchoCanceller canceller(48000, std::move(identity));
    for (int call = 0; call < 5; ++call) {
        std::vector<float> capture(700, 0.1f);
        const std::vector<float> reference = ramp(std::size_t(call) * 700, 700);
        canceller.cancelEcho(capture.data(), reference.data(), 700);
    }
    // 3500 samples fill seven whole frames, each with one render and one capture call; the last
    // 140 complete no frame.
    ASSERT_EQ(calls->calls.size(), 2u * (3500 / 480));
    for (std::size_t i = 0; i < calls->calls.size(); ++i)
        EXPECT_EQ(calls->calls[i], i % 2 == 0 ? 'r' : 'c') << i;
    // Frame 1 must start with 481 although its samples come from two calls, 480 to 699 and 700 to
    // 959.
    for (std::size_t frame = 0; frame < calls->renderFrameStarts.size(); ++frame)
        EXPECT_EQ(calls->renderFrameStarts[frame], float(frame * 480 + 1));
}

TEST(EchoCanceller, WithoutProcessorPassesThrough)
{
    for (const int rate : {44100, 22050, 50}) {
        EchoCanceller canceller(rate);   // rates the echo canceller refuses
        std::vector<float> capture = ramp(0, 1024);
        const std::vector<float> reference(1024, 0.5f);
        canceller.cancelEcho(capture.data(), reference.data(), 1024);
        EXPECT_EQ(capture, ramp(0, 1024)) << rate;
    }
    EchoCanceller none(48000, nullptr);
    std::vector<float> capture = ramp(0, 512);
    const std::vector<float> reference(512, 0.5f);
    none.cancelEcho(capture.data(), reference.data(), 512);
    EXPECT_EQ(capture, ramp(0, 512));
}

/// Runs the canceller over a microphone made of the far end through an echo path (and an
/// optional near-end talker) in calls of `callSize`; returns the output.
std::vector<float> cancel(const std::vector<float> &far, const std::vector<float> &mic, int callSize)
{
    EchoCanceller canceller(48000);
    std::vector<float> out(mic.size());
    // Only whole calls are run, so a shorter tail of the output stays zero. With 480000 samples in
    // calls of 1024 that is the last 768, which the echo test keeps out of its measurement by
    // stopping 2048 early.
    for (std::size_t at = 0; at + std::size_t(callSize) <= mic.size(); at += std::size_t(callSize)) {
        std::copy_n(mic.begin() + std::ptrdiff_t(at), callSize, out.begin() + std::ptrdiff_t(at));
        canceller.cancelEcho(out.data() + at, far.data() + at, callSize);
    }
    return out;
}

// Takes a ratio of powers, not of amplitudes: 100 gives 20 dB.
double decibels(double ratio)
{
    return 10 * std::log10(ratio);
}

TEST(EchoCanceller, RemovesEchoOfAKnownPath)
{
    const std::size_t seconds = 10, n = seconds * 48000;
    const std::vector<float> far = vesk::testing::speechLike(n, 7);
    for (const int delayMs : {20, 60}) {
        std::vector<float> mic(n, 0.0f);
        // 48 samples make a millisecond, so 20 ms is 960. The echo starts two samples after that
        // because its third term reads far[i - delay - 2], and an unsigned index below zero would
        // wrap.
        const std::size_t delay = std::size_t(delayMs) * 48;
        for (std::size_t i = delay + 2; i < n; ++i)
            mic[i] = 0.5f * far[i - delay] + 0.2f * far[i - delay - 1] - 0.1f * far[i - delay - 2];
        const std::vector<float> out = cancel(far, mic, 1024);
        // After four seconds to converge.
        const std::size_t from = 4 * 48000, count = n - from - 2048;
        const double erle = decibels(vesk::testing::power(mic.data() + from, count)
                                     / vesk::testing::power(out.data() + from, count));
        EXPECT_GE(erle, 20.0) << "delay " << delayMs << " ms";
    }
}

TEST(EchoCanceller, KeepsNearEndSpeechWithoutEcho)
{
    const std::size_t n = 8 * 48000;
    const std::vector<float> far(n, 0.0f);
    const std::vector<float> talker = vesk::testing::speechLike(n, 11);
    const std::vector<float> out = cancel(far, talker, 480);
    const std::size_t from = 2 * 48000, count = n - from;
    const double change = decibels(vesk::testing::power(out.data() + from, count)
                                   / vesk::testing::power(talker.data() + from, count));
    // 3 dB either way is about half to twice the power, so a canceller that suppresses the talker
    // fails.
    EXPECT_NEAR(change, 0.0, 3.0);
}

} // namespace
} // namespace vesk
