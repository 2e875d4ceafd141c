/*
 * Feeds hand-made buffers to the mixer on the test's own thread and reads the mixed samples back
 * from a fake file, so no result depends on timing. Microphone and system audio carry different
 * constant values, which shows in each output sample what it was made of. Most content checks
 * first set the microphone gain to 1, because the default of 5 would scale the values. A new mixer
 * counts the system audio as stalled, so tests of the steady state call startFlow() first.
 */
#include <algorithm>
#include <cmath>

#include <gtest/gtest.h>

#include "Log/Log.h"
#include "Platform/Media/FakeAudioFileWriter.h"
#include "Recording/AudioLevel.h"
#include "Recording/IdentityEchoProcessor.h"
#include "Recording/RecordingMixer.h"
#include "testing/AudioTestSignals.h"

using namespace vesk;
using platform::AudioFormat;
using platform::AudioPcmBuffer;

namespace {

AudioPcmBuffer mono(std::vector<float> samples, double rate = 48000)
{
    // Counted before the vector is moved into the result.
    const auto frames = std::uint32_t(samples.size());
    return {{rate, 1, false}, frames, std::move(samples)};
}

AudioPcmBuffer constant(float value, std::size_t frames)
{
    return mono(std::vector<float>(frames, value));
}

/// A mixer writing into a fake file, with what it reported.
struct Mixing {
    std::vector<float> micLevels;
    std::vector<float> systemLevels;
    std::vector<std::string> failures;
    // The callbacks hold this object's address, so a Mixing must stay where it was made. The
    // vectors are declared before the mixer and so outlive it.
    RecordingMixer mixer{{[this](float level) { micLevels.push_back(level); },
                          [this](float level) { systemLevels.push_back(level); },
                          [this](const std::string &description) { failures.push_back(description); }},
                         log::logger("com.getvesk.recording", "AudioRecorder")};
    /// Outlives the mixer's hold on it, so that a test can look at a closed file.
    std::shared_ptr<media::FakeAudioFileWriter> file = std::make_shared<media::FakeAudioFileWriter>();
    // Points into the canceller the mixer owns; null when the test runs without one.
    IdentityEchoProcessor *echo = nullptr;

    explicit Mixing(bool withEchoCanceller = false, std::optional<std::string> failWrites = {})
    {
        file->failWrites = std::move(failWrites);
        auto writer = std::make_unique<media::SharedFakeAudioFileWriter>(file);
        std::unique_ptr<EchoCanceller> canceller;
        if (withEchoCanceller) {
            auto processor = std::make_unique<IdentityEchoProcessor>(480);
            echo = processor.get();
            canceller = std::make_unique<EchoCanceller>(48000, std::move(processor));
        }
        mixer.begin(std::move(writer), std::move(canceller));
    }

    /// Lets the system stream start with one empty-queue buffer, so that later buffers mix
    /// in steady state.
    void startFlow()
    {
        mixer.processSystem(constant(0.0f, 480));
        // The 480 zeros just written are removed, so that a test counts only what its own buffers
        // produce.
        file->samples.clear();
    }
};

} // namespace

TEST(MixSample, GainsAndClamping)
{
    struct Case {
        float system, microphone, expected;
    };
    // Before clamping: 0.5 + 0.2 × 5 = 1.5 gives 1, -0.3 - 0.25 × 5 = -1.55 gives -1; the other
    // two, 0.35 and -0.5, pass unchanged.
    for (const Case &c : {Case{0.5f, 0.2f, 1.0f}, Case{-0.3f, -0.25f, -1.0f}, Case{0.1f, 0.05f, 0.1f + 0.05f * 5.0f},
                          Case{0.0f, -0.1f, -0.5f}}) {
        EXPECT_FLOAT_EQ(mixSample(c.system, 1.0f, c.microphone, 5.0f), c.expected) << c.system << " " << c.microphone;
    }
    // Compared exactly, where EXPECT_FLOAT_EQ would allow a few units in the last place.
    EXPECT_EQ(mixSample(0.1f, 1.0f, 0.05f, 5.0f), 0.35f);
}

TEST(RecordingMixer, SystemBufferTakesQueuedMicrophoneAndPadsWithSilence)
{
    Mixing mixing;
    mixing.startFlow();
    mixing.mixer.setMicGain(1.0f);
    mixing.mixer.processMic(constant(0.25f, 300));
    EXPECT_EQ(mixing.mixer.queuedMicSamples(), 300u);
    // The first 300 frames meet the queue and become 0.25 + 0.125 = 0.375; the other 724 find it
    // empty and carry the system value alone.
    mixing.mixer.processSystem(constant(0.125f, 1024));

    ASSERT_EQ(mixing.file->samples.size(), 1024u);
    for (std::size_t i = 0; i < 300; ++i)
        ASSERT_FLOAT_EQ(mixing.file->samples[i], 0.375f) << i;
    for (std::size_t i = 300; i < 1024; ++i)
        ASSERT_FLOAT_EQ(mixing.file->samples[i], 0.125f) << i;
    EXPECT_EQ(mixing.mixer.queuedMicSamples(), 0u);
}

TEST(RecordingMixer, AQueueLongerThanTheStallLimitIsWrittenByTheMicrophone)
{
    struct Case {
        bool systemFlowing;
        std::size_t queued;
        std::size_t expectedQueue, expectedWritten;
    };
    const std::size_t limit = RecordingMixer::stallLimit;
    // The limit is 24000 and the second buffer adds 480. From 23520 the queue reaches exactly
    // 24000 and stays; from 23521 it reaches 24001 and is written whole, not just the excess.
    // Whether the system audio was flowing makes no difference to this.
    for (const Case &c : {Case{true, limit - 480, limit, 0}, Case{true, limit - 479, 0, limit + 1},
                          Case{false, limit - 480, limit, 0}, Case{false, limit, 0, limit + 480},
                          Case{true, 100, 580, 0}}) {
        Mixing mixing;
        if (c.systemFlowing)
            mixing.startFlow();
        // At most 24000 samples, so this first buffer alone never triggers a write.
        mixing.mixer.processMic(constant(0.1f, c.queued));
        mixing.file->samples.clear();
        mixing.mixer.processMic(constant(0.2f, 480));
        EXPECT_EQ(mixing.mixer.queuedMicSamples(), c.expectedQueue) << c.queued;
        EXPECT_EQ(mixing.file->samples.size(), c.expectedWritten) << c.queued;
    }
}

// Sample i of the microphone carries the value (i + 1) / 2^22, so that each one can be found
// in the file and nothing is mistaken for silence.
float micMarker(std::size_t index)
{
    // The test delivers 384000 samples, so the largest marker is about 0.092. Added to 0.5 or 0.75
    // it stays below the next level, and steps of 1 / 2^22 are still exact in a float of that
    // size.
    return float(index + 1) / float(1 << 22);
}

TEST(RecordingMixer, SystemStallKeepsEveryMicrophoneSampleAndRealignsOnReturn)
{
    Mixing mixing;
    mixing.mixer.setMicGain(1.0f);
    std::size_t micIndex = 0;
    const auto deliverMic = [&] {
        std::vector<float> samples(480);
        for (float &sample : samples)
            sample = micMarker(micIndex++);
        mixing.mixer.processMic(mono(std::move(samples)));
    };
    // One second of both, five seconds of microphone alone, then both again; the system
    // buffer of round 200 is marked.
    std::size_t markedMicStart = 0;
    for (int round = 0; round < 800; ++round) {
        const bool systemPlays = round < 100 || round >= 600;
        deliverMic();
        // The index of the first sample delivered in this round: 700 × 480 = 336000.
        if (round == 700)
            markedMicStart = micIndex - 480;
        // During the stall the microphone writes whenever 51 buffers (24480 samples) have
        // gathered, nine times in 500 rounds, which leaves 41. Round 600 adds one more, so its
        // system buffer finds 20160 samples queued, writes 19680 against silence and mixes the
        // newest 480.
        if (systemPlays)
            mixing.mixer.processSystem(constant(round == 700 ? 0.75f : 0.5f, 480));
    }
    EXPECT_FALSE(mixing.mixer.closeFile());

    const auto &file = mixing.file->samples;
    // The file went on at the microphone's pace: eight seconds, give or take the queue.
    EXPECT_NEAR(double(file.size()), 800.0 * 480, 480.0);
    // Every microphone sample is in it, once and in order.
    std::size_t expected = 0;
    for (float sample : file) {
        // Takes the system's share off again. The three ranges cannot overlap, because the markers
        // stay below 0.1.
        const float microphone = sample >= 0.75f ? sample - 0.75f : (sample >= 0.5f ? sample - 0.5f : sample);
        // Zero is padding and no microphone sample, since the first marker is already 1 / 2^22.
        if (microphone == 0.0f)
            continue;
        ASSERT_FLOAT_EQ(microphone, micMarker(expected)) << expected;
        ++expected;
    }
    // The loop proves the order; only this count shows that none is missing at the end.
    EXPECT_EQ(expected, micIndex);
    // After the stall, system and microphone of the same moment meet within 50 ms.
    const auto marked = std::find_if(file.begin(), file.end(), [](float sample) { return sample >= 0.75f; });
    ASSERT_NE(marked, file.end());
    const float microphone = *marked - 0.75f;
    // Turns the marker back into its index: scaled by 2^22, the first sample of round 700 gives
    // 336001, and taking one off gives 336000. Rounding absorbs the error of the subtraction.
    const auto micAtMark = std::size_t(std::lround(microphone * float(1 << 22))) - 1;
    EXPECT_LE(std::abs(double(micAtMark) - double(markedMicStart)), 2400.0);
}

TEST(RecordingMixer, MicrophoneBeforeALateSystemStreamIsKept)
{
    Mixing mixing;
    mixing.mixer.setMicGain(1.0f);
    // Two seconds of microphone while the system stream has not started yet: written as
    // it comes, against silence.
    const auto speech = vesk::testing::speechLike(96000, 7);
    for (std::size_t offset = 0; offset < speech.size(); offset += 480)
        mixing.mixer.processMic(mono(std::vector<float>(speech.begin() + offset, speech.begin() + offset + 480)));
    // Of the 200 buffers 153 have been written in three runs of 51; the remaining 47, or 22560
    // samples, are still queued.
    EXPECT_LE(mixing.mixer.queuedMicSamples(), RecordingMixer::stallLimit);

    // The first system buffer writes what is still queued, the newest part with itself.
    mixing.mixer.processSystem(constant(0.0f, 480));
    // The system buffer wrote 22080 queued samples ahead of itself and mixed the last 480 with its
    // zeros, so the file equals the speech sample for sample.
    ASSERT_EQ(mixing.file->samples.size(), 96000u);
    for (std::size_t i = 0; i < speech.size(); ++i)
        ASSERT_FLOAT_EQ(mixing.file->samples[i], speech[i]) << i;
    EXPECT_EQ(mixing.mixer.queuedMicSamples(), 0u);

    // From then on the system audio paces the file again.
    mixing.mixer.processMic(constant(0.1f, 480));
    mixing.mixer.processSystem(constant(0.0f, 480));
    // Exactly one buffer more: the microphone's 480 samples were mixed into the system's 480, not
    // put before them.
    EXPECT_EQ(mixing.file->samples.size(), 96480u);
}

TEST(RecordingMixer, WithoutSystemAudioTheMicrophoneIsWrittenAtItsOwnPace)
{
    Mixing mixing;
    for (int i = 0; i < 1200; ++i)   // 12 s of microphone
        mixing.mixer.processMic(constant(0.1f, 480));
    EXPECT_LE(mixing.mixer.queuedMicSamples(), RecordingMixer::stallLimit);
    // Written and queued together make up everything delivered. After 1200 buffers 23 runs of 51
    // are in the file and 27 buffers still wait.
    EXPECT_EQ(mixing.file->samples.size() + mixing.mixer.queuedMicSamples(), 1200u * 480);
    EXPECT_EQ(mixing.micLevels.size(), 1200u);
    // The level is that of the incoming buffer: 0.1, not the 0.5 that the default gain puts into
    // the file.
    EXPECT_FLOAT_EQ(mixing.micLevels.back(), 0.1f);
    EXPECT_TRUE(mixing.mixer.micEverFired());
    EXPECT_FALSE(mixing.mixer.systemEverFired());
}

TEST(RecordingMixer, ClosingTheFileWritesWhatTheMicrophoneQueuedWhileItPacedTheFile)
{
    struct Case {
        bool systemFlowing;
        std::size_t expectedWritten;
    };
    for (const Case &c : {Case{false, 300}, Case{true, 0}}) {
        Mixing mixing;
        if (c.systemFlowing)
            mixing.startFlow();
        mixing.mixer.setMicGain(1.0f);
        // 300 samples are far below the stall limit, so only closeFile() can have written them.
        mixing.mixer.processMic(constant(0.25f, 300));
        EXPECT_FALSE(mixing.mixer.closeFile());
        EXPECT_EQ(mixing.file->samples, std::vector<float>(c.expectedWritten, 0.25f)) << c.systemFlowing;
        EXPECT_TRUE(mixing.file->closed);
    }
}

TEST(RecordingMixer, ANewMicrophoneQueuesBehindWhatTheOldOneLeft)
{
    Mixing mixing;
    mixing.startFlow();
    mixing.mixer.setMicGain(1.0f);
    mixing.mixer.processMic(constant(0.25f, 300));
    mixing.mixer.restartMicrophone();
    mixing.mixer.processMic(constant(0.125f, 300));
    // One buffer long enough for both parts: index 299 is the last sample of the old microphone
    // and 300 the first of the new one.
    mixing.mixer.processSystem(constant(0.0f, 600));
    ASSERT_EQ(mixing.file->samples.size(), 600u);
    EXPECT_FLOAT_EQ(mixing.file->samples[299], 0.25f);
    EXPECT_FLOAT_EQ(mixing.file->samples[300], 0.125f);
}

TEST(RecordingMixer, FileGrowsByTheConvertedSystemFrames)
{
    Mixing mixing;
    // 44.1 kHz stereo interleaved system audio: every buffer is converted to 48 kHz mono.
    std::size_t written = 0;
    for (int i = 0; i < 100; ++i) {
        AudioPcmBuffer buffer{{44100, 2, true}, 441, std::vector<float>(882, 0.2f)};
        mixing.mixer.processSystem(buffer);
        // Not strictly greater, as the resampler may hold frames back and a buffer may add none.
        ASSERT_GE(mixing.file->samples.size(), written);
        written = mixing.file->samples.size();
    }
    // 100 buffers of 441 frames are 44100 frames, one second, which become 48000 at the mix rate.
    EXPECT_NEAR(double(written), 48000.0, 64.0);   // one second, less what the resampler holds back
    // Both channels carry 0.2 and so does the mono result: the channels are averaged, not added.
    EXPECT_NEAR(mixing.file->samples.back(), 0.2f, 1e-3);
}

TEST(RecordingMixer, MicrophoneIsConvertedToTheMixFormat)
{
    auto sink = std::make_shared<log::MemorySink>();
    log::addSink(sink);
    Mixing mixing;
    mixing.startFlow();
    for (int i = 0; i < 10; ++i) {
        AudioPcmBuffer buffer{{16000, 2, true}, 160, std::vector<float>(320, 0.1f)};
        mixing.mixer.processMic(buffer);
    }
    // 160 frames at 16 kHz are 10 ms, or 480 samples at 48 kHz. Ten buffers stay below the stall
    // limit and no system buffer follows, so all of them are still in the queue.
    EXPECT_NEAR(double(mixing.mixer.queuedMicSamples()), 4800.0, 64.0);
    log::removeSink(sink);
    // The format of each stream's first buffer is logged once.
    int lines = 0;
    // Ten buffers came in but one line is expected. The line for the system buffer of startFlow()
    // begins differently and is not counted.
    for (const auto &entry : sink->entries())
        lines += entry.message.starts_with("first mic buffer: ");
    EXPECT_EQ(lines, 1);
    EXPECT_TRUE(sink->contains("first mic buffer: sampleRate=16000 channels=2 commonFormat=1 interleaved=true frameLength=160"));
}

TEST(RecordingMixer, EchoCancellerRunsOnEverySystemBuffer)
{
    Mixing mixing(true);
    mixing.startFlow();
    // startFlow() has already sent a frame through the canceller, so the calls are counted from
    // here.
    const std::size_t framesBefore = mixing.echo->calls.size();
    mixing.mixer.processMic(constant(0.1f, 960));
    mixing.mixer.processSystem(constant(0.3f, 960));
    // Two 10 ms frames, each the system frame first, then the microphone frame.
    ASSERT_EQ(mixing.echo->calls.size(), framesBefore + 4);
    EXPECT_EQ(std::string(mixing.echo->calls.end() - 4, mixing.echo->calls.end()), "rcrc");
    // The reference is the system audio by itself: 0.3, without the microphone's share.
    EXPECT_FLOAT_EQ(mixing.echo->renderFrameStarts.back(), 0.3f);
    EXPECT_EQ(mixing.file->samples.size(), 960u);
}

TEST(RecordingMixer, AFailedWriteStopsWritingAndIsReportedOnce)
{
    Mixing mixing(false, "No space left on device");
    // The first buffer fails and sets the flag; the other four return before they touch the file,
    // so they report nothing.
    for (int i = 0; i < 5; ++i)
        mixing.mixer.processSystem(constant(0.1f, 480));
    ASSERT_EQ(mixing.failures.size(), 1u);
    EXPECT_EQ(mixing.failures[0], "No space left on device");
    // Levels are reported ahead of the write, so a failed file does not silence the meters.
    EXPECT_EQ(mixing.systemLevels.size(), 5u);
}

TEST(RecordingMixer, ClosedFileReceivesNothingMore)
{
    Mixing mixing;
    mixing.mixer.processSystem(constant(0.1f, 480));
    EXPECT_FALSE(mixing.mixer.closeFile());
    EXPECT_TRUE(mixing.file->closed);
    const std::size_t written = mixing.file->samples.size();
    mixing.mixer.processSystem(constant(0.1f, 480));   // a buffer still in flight after the stop
    EXPECT_EQ(mixing.file->samples.size(), written);
    // The late buffer is still processed and only its write finds no file.
    EXPECT_TRUE(mixing.mixer.systemEverFired());
}

TEST(AudioLevel, Table)
{
    const auto square = [] {
        std::vector<float> samples(480);
        // The sign changes every 24 samples, so 480 samples hold ten full periods and the level of
        // the square wave is its amplitude.
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] = (i / 24) % 2 ? 1.0f : -1.0f;
        return samples;
    }();
    std::vector<float> interleaved;
    for (int i = 0; i < 100; ++i)
        interleaved.insert(interleaved.end(), {0.6f, 0.8f});
    // Planar data holds the whole first channel and then the second, so 0.6 a hundred times and
    // then 0.8 is the same sound as the pairs above.
    std::vector<float> planar(100, 0.6f);
    planar.insert(planar.end(), 100, 0.8f);

    struct Case {
        const char *name;
        AudioPcmBuffer buffer;
        float level;
    };
    // The level is the root of the mean square over all channels, at most 1. For 0.6 and 0.8 that
    // is the root of (0.36 + 0.64) / 2, about 0.707. Without frames or channels there is nothing
    // to divide by and the level must be 0, not NaN.
    const Case cases[] = {
        {"mono", mono({0.5f, -0.5f, 0.5f, -0.5f}), 0.5f},
        {"square", mono(square), 1.0f},
        {"empty", mono({}), 0.0f},
        {"no channels", {{48000, 0, true}, 4, {}}, 0.0f},
        {"interleaved stereo", {{48000, 2, true}, 100, interleaved}, std::sqrt((0.36f + 0.64f) / 2)},
        {"planar stereo", {{48000, 2, false}, 100, planar}, std::sqrt((0.36f + 0.64f) / 2)},
        {"above full scale", mono({2.0f, -2.0f}), 1.0f},
    };
    for (const Case &c : cases)
        EXPECT_NEAR(audioLevel(c.buffer), c.level, 1e-6) << c.name;
}
