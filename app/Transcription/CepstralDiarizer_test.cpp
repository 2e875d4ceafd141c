#include "Transcription/CepstralDiarizer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <stdexcept>

#include <gtest/gtest.h>

#include "Transcription/SpeakerClustering.h"
#include "Transcription/SpeechFeatures.h"
#include "testing/DiarizationScore.h"
#include "testing/MediaFixtures.h"
#include "testing/SpokenConversations.h"
#include "testing/TemporaryFolder.h"

using namespace vesk;
using vesk::testing::ReferenceTurn;
using vesk::testing::SpokenTurn;
using Turn = CepstralDiarizer::Turn;

namespace {

std::vector<float> tone(double frequency, double seconds, float amplitude = 0.5f)
{
    std::vector<float> samples(std::size_t(seconds * 16000));
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = amplitude * float(std::sin(2 * M_PI * frequency * double(i) / 16000));
    return samples;
}

std::vector<ReferenceTurn> asTurns(const std::vector<DiarizationEngine::Segment> &segments)
{
    std::vector<ReferenceTurn> turns;
    for (const auto &segment : segments)
        turns.push_back({segment.speakerId, segment.start, segment.end});
    return turns;
}

} // namespace

TEST(SpeechFeatures, AToneLandsInTheMelBandOfItsFrequency)
{
    // The bands are spaced evenly on the mel scale from 60 Hz to 7.6 kHz.
    const auto mel = [](double hz) { return 2595 * std::log10(1 + hz / 700); };
    for (const double frequency : {200.0, 1000.0, 3000.0, 6000.0}) {
        SCOPED_TRACE(frequency);
        const std::vector<float> frame = tone(frequency, 0.025);
        const std::vector<float> energies = SpeechFeatures::melEnergies(frame.data());
        const auto loudest = std::max_element(energies.begin(), energies.end()) - energies.begin();
        const double expected = (mel(frequency) - mel(60)) / (mel(7600) - mel(60)) * 41 - 1;
        EXPECT_NEAR(double(loudest), expected, 1.0);
    }
}

TEST(SpeechFeatures, FramesAndLevels)
{
    std::vector<float> samples = tone(440, 1.0);
    samples.resize(16000 + 8000 + 100);  // half a second of silence, then less than a frame
    const std::vector<float> levels = SpeechFeatures::frameLevels(samples);
    EXPECT_EQ(levels.size(), (samples.size() - 400) / 160 + 1);
    EXPECT_NEAR(levels[10], 10 * std::log10(0.125), 0.2);  // a sine of 0.5 has power 0.125
    EXPECT_EQ(levels.back(), -120.0f);
    EXPECT_EQ(SpeechFeatures::frameLevels(std::vector<float>(399)).size(), 0u);
}

TEST(SpeechFeatures, FindsThePitchOfVoicedFramesOnly)
{
    // A buzz of harmonics falling off by 6 dB an octave, as a voice's source does, with the
    // fundamental weak or missing as a telephone leaves it; the pitch is where it repeats.
    const auto buzz = [](double pitch, int firstHarmonic) {
        std::vector<float> samples(400);
        for (int harmonic = firstHarmonic; harmonic * pitch < 7000; ++harmonic)
            for (std::size_t i = 0; i < samples.size(); ++i)
                samples[i] += float(0.3 / harmonic * std::sin(2 * M_PI * harmonic * pitch * double(i) / 16000 + harmonic));
        return samples;
    };
    struct Case {
        const char *name;
        std::vector<float> frame;
        double pitch;
    };
    std::mt19937 random(7);
    std::vector<float> noise(400);
    for (float &sample : noise)
        sample = std::uniform_real_distribution<float>(-0.3f, 0.3f)(random);
    const std::vector<Case> cases{
        {"a low voice", buzz(95, 1), 95},
        {"a middle voice", buzz(180, 1), 180},
        {"a high voice", buzz(310, 1), 310},
        {"a child's voice", buzz(440, 1), 440},
        {"without its fundamental", buzz(150, 2), 150},
        {"a pure tone", tone(220, 0.025), 220},
        {"noise", noise, 0},
        {"silence", std::vector<float>(400), 0},
    };
    SpeechFeatures::Analyzer analyzer;
    std::vector<float> cepstrum(SpeechFeatures::coefficients);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        analyzer.cepstrum(c.frame.data(), cepstrum.data());
        // Within the step of one sample of lag.
        EXPECT_NEAR(analyzer.pitch(), c.pitch, c.pitch * c.pitch / 16000 + 1e-3);
    }
}

TEST(SpeechFeatures, DetectsSpeechByItsLevel)
{
    const auto levels = [](std::initializer_list<std::pair<float, std::size_t>> runs) {
        std::vector<float> result;
        for (const auto &[level, count] : runs)
            result.insert(result.end(), count, level);
        return result;
    };
    struct Case {
        const char *name;
        std::vector<float> levels;
        std::vector<FrameRange> expected;
    };
    const std::vector<Case> cases{
        {"silence, tone, silence", levels({{-120, 100}, {-20, 200}, {-120, 100}}), {{100, 300}}},
        {"a short pause is bridged", levels({{-20, 100}, {-120, 20}, {-20, 100}}), {{0, 220}}},
        {"a long pause splits", levels({{-20, 100}, {-120, 40}, {-20, 100}}), {{0, 100}, {140, 240}}},
        {"a click is dropped", levels({{-120, 100}, {-20, 5}, {-120, 100}, {-25, 100}}), {{205, 305}}},
        {"quiet hum is not speech", levels({{-60, 100}, {-20, 100}, {-62, 100}}), {{100, 200}}},
        {"all silent", levels({{-120, 300}}), {}},
        {"a steady sound throughout", levels({{-30, 300}}), {{0, 300}}},
        {"nothing", {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(detectSpeech(c.levels), c.expected);
    }
}

TEST(SpeakerClustering, GroupsNearVectorsAndNumbersByFirstAppearance)
{
    const std::vector<std::vector<float>> vectors{{0, 0}, {10, 10}, {0.2f, 0}, {10, 10.3f}, {-10, 5}, {0, 0.1f}};
    EXPECT_EQ(clusterAverageLinkage(vectors, 1.0f), (std::vector<int>{0, 1, 0, 1, 2, 0}));
    EXPECT_EQ(clusterAverageLinkage(vectors, 100.0f), (std::vector<int>(6, 0)));
    EXPECT_EQ(clusterAverageLinkage(vectors, 0.01f), (std::vector<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(clusterAverageLinkage({}, 1.0f), std::vector<int>{});
    EXPECT_EQ(clusterAverageLinkage({{1, 2}}, 1.0f), std::vector<int>{0});
}

TEST(SpeakerClustering, AverageNotNearestLinkage)
{
    // A chain of points 0.9 apart: nearest-neighbour linkage would join it all at 1.0, but
    // on average the ends are far apart.
    std::vector<std::vector<float>> chain;
    for (int i = 0; i < 8; ++i)
        chain.push_back({0.9f * float(i)});
    const std::vector<int> labels = clusterAverageLinkage(chain, 1.0f);
    EXPECT_GT(std::set<int>(labels.begin(), labels.end()).size(), 2u);
}

TEST(SpeakerClustering, RefusesDescriptionsThatAreNotFiniteNumbers)
{
    // A description with a value that is no number has no distance to any other: grouping
    // must refuse it rather than look for its nearest group among none.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char *name;
        std::size_t at;
        float value;
    };
    const std::vector<Case> cases{
        {"not a number first", 0, nan},   {"not a number inside", 57, nan}, {"not a number last", 119, nan},
        {"infinite inside", 31, inf},     {"minus infinite last", 119, -inf},
    };
    for (const Case &c : cases)
        for (const std::size_t cap : {std::size_t(6000), std::size_t(20)}) {
            SCOPED_TRACE(std::string(c.name) + ", grouping at most " + std::to_string(cap));
            std::vector<std::vector<float>> vectors;
            for (int i = 0; i < 120; ++i)
                vectors.push_back({10.0f * float((i / 7) % 3), 0.01f * float(i % 5)});
            vectors[c.at][1] = c.value;
            EXPECT_THROW(clusterAverageLinkage(vectors, 1.0f, cap), std::invalid_argument);
        }
    EXPECT_THROW(clusterAverageLinkage({{1, 2}, {1}}, 1.0f), std::invalid_argument);
    EXPECT_THROW(clusterAverageLinkage({{nan}}, 1.0f), std::invalid_argument);

    // Finite values so large that their distances overflow still give every vector a group.
    const std::vector<int> huge = clusterAverageLinkage({{1e30f, 0}, {-1e30f, 0}, {0, 1e30f}, {0, 0}}, 1.0f);
    ASSERT_EQ(huge.size(), 4u);
    for (const int label : huge)
        EXPECT_TRUE(label >= 0 && label < 4) << label;
}

TEST(SpeakerClustering, SpreadsTheGroupedVectorsEvenly)
{
    struct Case {
        std::size_t count, maximum;
        std::vector<std::size_t> expected;
    };
    const std::vector<Case> cases{
        {5, 10, {0, 1, 2, 3, 4}}, {5, 5, {0, 1, 2, 3, 4}}, {10, 5, {0, 2, 4, 6, 8}},
        {7, 3, {0, 2, 4}},        {3, 1, {0}},             {0, 4, {}},
        {4, 0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + " of " + std::to_string(c.maximum));
        EXPECT_EQ(evenlySpread(c.count, c.maximum), c.expected);
    }
    const std::vector<std::size_t> many = evenlySpread(1'000'003, 6000);
    ASSERT_EQ(many.size(), 6000u);
    EXPECT_TRUE(std::is_sorted(many.begin(), many.end()));
    EXPECT_GT(many.back(), 1'000'003u - 200);
}

TEST(SpeakerClustering, OverTheCapGroupsASampleAndJoinsTheRestToTheNearestGroup)
{
    // Three tight groups in turn, far more vectors than are grouped: every vector still gets
    // its own group, numbered by first appearance.
    std::vector<std::vector<float>> vectors;
    std::vector<int> expected;
    for (int i = 0; i < 300; ++i) {
        const int group = (i / 7) % 3;
        vectors.push_back({10.0f * float(group) + 0.01f * float(i % 5), float(i % 3) * 0.02f});
        expected.push_back(group);
    }
    EXPECT_EQ(clusterAverageLinkage(vectors, 1.0f, 20), expected);
    EXPECT_EQ(clusterAverageLinkage(vectors, 1.0f, 300), expected);
}

TEST(SpeakerClustering, CanBeHeldInTheMiddleOfTheGrouping)
{
    // Grouping thousands of windows takes a good part of a second: a paused job must be able
    // to hold inside it, and the checkpoints must not change the result.
    std::vector<std::vector<float>> vectors;
    for (int i = 0; i < 1500; ++i)
        vectors.push_back({10.0f * float((i / 11) % 4) + 0.001f * float(i % 13), 0.01f * float(i % 7)});
    std::size_t calls = 0;
    const std::vector<int> held = clusterAverageLinkage(vectors, 1.0f, 6000, [&] { ++calls; });
    EXPECT_EQ(held, clusterAverageLinkage(vectors, 1.0f));
    // Once per 16 rows of distances and once per 16 steps of the joining.
    EXPECT_GE(calls, 2 * 1500u / 16 - 2);
    // Over the cap, also once per 256 of the vectors that join the nearest group.
    calls = 0;
    clusterAverageLinkage(vectors, 1.0f, 300, [&] { ++calls; });
    EXPECT_GE(calls, 2 * 300u / 16 - 2 + 1500 / 256);
}

TEST(CepstralDiarizer, ManyShortPhrasesOverTheWindowCap)
{
    // Twenty minutes of short phrases are about 800 windows, eight times the cap here.
    CepstralDiarizer::Config config;
    config.maximumWindows = 100;
    CepstralDiarizer diarizer(config);
    diarizer.prepare();
    const auto segments = diarizer.process(vesk::testing::shortPhrases(1200, 3), {});
    EXPECT_EQ(vesk::testing::speakerCount(asTurns(segments)), 2u);
    EXPECT_GT(segments.size(), 100u);
}

TEST(CepstralDiarizer, SmoothsTurns)
{
    struct Case {
        const char *name;
        std::vector<Turn> turns;
        std::vector<Turn> expected;
    };
    const std::vector<Case> cases{
        {"one speaker's close turns join", {{0, 100, 0}, {120, 300, 0}}, {{0, 300, 0}}},
        {"far turns stay apart", {{0, 100, 0}, {200, 300, 0}}, {{0, 100, 0}, {200, 300, 0}}},
        {"a short turn inside a speaker's speech goes to it", {{0, 100, 0}, {100, 120, 1}, {120, 300, 0}},
         {{0, 300, 0}}},
        {"a short turn goes to the longer neighbour", {{0, 100, 0}, {100, 130, 2}, {130, 400, 1}},
         {{0, 100, 0}, {100, 400, 1}}},
        {"a short turn goes to the neighbour it touches", {{0, 400, 0}, {500, 530, 2}, {530, 600, 1}},
         {{0, 400, 0}, {500, 600, 1}}},
        {"long turns stay", {{0, 100, 0}, {100, 200, 1}}, {{0, 100, 0}, {100, 200, 1}}},
        {"a lone short turn stays", {{0, 20, 3}}, {{0, 20, 3}}},
        {"nothing", {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CepstralDiarizer::smoothTurns(c.turns, 50, 50), c.expected);
    }
}

TEST(CepstralDiarizer, SilenceAndShortInputGiveNoTurnsOrOne)
{
    CepstralDiarizer diarizer;
    diarizer.prepare();
    EXPECT_TRUE(diarizer.process({}, {}).empty());
    EXPECT_TRUE(diarizer.process(std::vector<float>(16000 * 5), {}).empty());
    EXPECT_TRUE(diarizer.process(tone(300, 0.01), {}).empty());
    const auto burst = diarizer.process(tone(300, 0.6), {});
    ASSERT_EQ(burst.size(), 1u);
    EXPECT_EQ(burst[0].speakerId, "speaker_1");
}

TEST(CepstralDiarizer, PassesACheckpointEveryMinuteOfAudioEvenWithoutSpeech)
{
    // Measuring the level of every frame is a pass over the whole recording (about a second
    // for half a day): a paused job must be able to hold inside it.
    CepstralDiarizer diarizer;
    diarizer.prepare();
    std::size_t calls = 0;
    EXPECT_TRUE(diarizer.process(std::vector<float>(16000 * 60 * 10), {}, [&] { ++calls; }).empty());
    EXPECT_GE(calls, 10u);
}

TEST(CepstralDiarizer, ReportsProgressUpToTheTotal)
{
    CepstralDiarizer diarizer;
    std::vector<std::pair<long long, long long>> reports;
    diarizer.process(tone(300, 130), [&](long long done, long long total) { reports.emplace_back(done, total); });
    ASSERT_GE(reports.size(), 2u);
    for (std::size_t i = 1; i < reports.size(); ++i) {
        EXPECT_GE(reports[i].first, reports[i - 1].first);
        EXPECT_EQ(reports[i].second, reports[0].second);
    }
    EXPECT_EQ(reports.back().first, reports.back().second);
}

TEST(CepstralDiarizer, UnusableSettingsFailToPrepare)
{
    struct Case {
        const char *name;
        void (*spoil)(CepstralDiarizer::Config &);
    };
    const std::vector<Case> cases{
        {"no distance between groups", [](CepstralDiarizer::Config &c) { c.clusterDistance = 0; }},
        {"no separation between voices", [](CepstralDiarizer::Config &c) { c.voiceSeparation = 0; }},
        {"separation not a number", [](CepstralDiarizer::Config &c) { c.voiceSeparation = std::nan(""); }},
        {"evidence of one frame", [](CepstralDiarizer::Config &c) { c.evidenceFrames = 1; }},
        {"a refined voice needs all the speech", [](CepstralDiarizer::Config &c) { c.minimumRefinedShare = 1; }},
        {"a minority needs all the speech", [](CepstralDiarizer::Config &c) { c.minimumMinorityShare = 1; }},
        {"no separation for a minority", [](CepstralDiarizer::Config &c) { c.minoritySeparation = 0; }},
        {"more than all of a voice beside another", [](CepstralDiarizer::Config &c) { c.confinedShare = 1.5; }},
        {"no separation beside another voice", [](CepstralDiarizer::Config &c) { c.confinedSeparation = 0; }},
        {"pitches apart nearer than one pitch", [](CepstralDiarizer::Config &c) { c.pitchesApart = c.samePitch - 1; }},
        {"one pitch not a number", [](CepstralDiarizer::Config &c) { c.samePitch = std::nan(""); }},
        {"no separation for pitches apart", [](CepstralDiarizer::Config &c) { c.pitchedSeparation = 0; }},
        {"no separation for one pitch", [](CepstralDiarizer::Config &c) { c.samePitchSeparation = 0; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CepstralDiarizer::Config config;
        c.spoil(config);
        EXPECT_THROW(CepstralDiarizer(config).prepare(), std::invalid_argument);
    }
    EXPECT_NO_THROW(CepstralDiarizer().prepare());
}

TEST(DiarizationScore, ScoresKnownTables)
{
    const std::vector<ReferenceTurn> reference{{"a", 0, 10}, {"b", 10, 20}};
    EXPECT_NEAR(vesk::testing::diarizationErrorRate(reference, {{"x", 0, 10}, {"y", 10, 20}}), 0.0, 1e-9);
    // Names do not matter, only the grouping.
    EXPECT_NEAR(vesk::testing::diarizationErrorRate(reference, {{"y", 0, 10}, {"x", 10, 20}}), 0.0, 1e-9);
    // Everything one speaker: half confused (less the collars).
    EXPECT_NEAR(vesk::testing::diarizationErrorRate(reference, {{"x", 0, 20}}), 9.75 / 19.5, 0.01);
    // Nothing found: all missed.
    EXPECT_NEAR(vesk::testing::diarizationErrorRate(reference, {}), 1.0, 1e-9);
    // Two seconds of speech found in silence after the end.
    EXPECT_NEAR(vesk::testing::diarizationErrorRate(reference, {{"x", 0, 10}, {"y", 10, 20}, {"y", 21, 23}}),
                2.0 / 19.5, 0.01);
    // Without a collar a boundary one tenth of a second late counts.
    EXPECT_NEAR(vesk::testing::diarizationErrorRate(reference, {{"x", 0, 10.1}, {"y", 10.1, 20}}, 0.0), 0.1 / 20,
                0.002);
}

class SpokenFixtures : public ::testing::Test {
protected:
    vesk::testing::TemporaryFolder folder;
    CepstralDiarizer diarizer;

    /// Speaks the sentences in order, turn i by voices[order[i]].
    vesk::testing::SpeechFixture speak(const std::vector<SpokenTurn> &voices, const std::vector<int> &order,
                                       double gap)
    {
        std::vector<SpokenTurn> turns;
        for (std::size_t i = 0; i < order.size(); ++i) {
            SpokenTurn turn = voices[order[i]];
            const auto &lines = vesk::testing::meetingSentences();
            turn.text = lines[i % lines.size()];
            turns.push_back(turn);
        }
        return vesk::testing::speakTurns(turns, gap, folder.path());
    }

    void expectFound(const vesk::testing::SpeechFixture &fixture, double maximumError)
    {
        diarizer.prepare();
        const std::vector<ReferenceTurn> found = asTurns(diarizer.process(fixture.samples, {}));
        EXPECT_EQ(vesk::testing::speakerCount(found), vesk::testing::speakerCount(fixture.turns));
        EXPECT_LE(vesk::testing::diarizationErrorRate(fixture.turns, found), maximumError);
    }

    const SpokenTurn low{"en-us+m3", 40, {}};
    const SpokenTurn high{"en-us+f4", 70, {}};
    const SpokenTurn british{"en-gb-x-rp+m1", 55, {}};
};

TEST_F(SpokenFixtures, TwoAlternatingVoices)
{
    expectFound(speak({low, high}, {0, 1, 0, 1, 0, 1}, 0.6), 0.10);
}

TEST_F(SpokenFixtures, ThreeVoices)
{
    expectFound(speak({low, high, british}, {0, 1, 2, 0, 2, 1, 2, 0, 1}, 0.6), 0.20);
}

TEST_F(SpokenFixtures, OneVoiceIsOneSpeaker)
{
    expectFound(speak({low}, {0, 0, 0, 0, 0}, 0.6), 0.10);
}

TEST_F(SpokenFixtures, SamplesThatAreNotFiniteNumbers)
{
    // A float file can carry them: they count as silence or as very loud, never spoil the
    // description of the speech around them.
    const auto fixture = speak({low, high}, {0, 1, 0, 1, 0, 1}, 0.6);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Inside the second turn.
    const auto inside = std::size_t((fixture.turns[1].start + 1.0) * 16000);
    struct Case {
        const char *name;
        std::size_t count;
        float value;
    };
    const std::vector<Case> cases{
        {"one frame not a number", 400, nan}, {"one sample not a number", 1, nan},
        {"infinite samples", 37, inf},        {"minus infinite samples", 400, -inf},
        {"the largest floats", 160, std::numeric_limits<float>::max()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        vesk::testing::SpeechFixture spoiled = fixture;
        std::fill_n(spoiled.samples.begin() + std::ptrdiff_t(inside), c.count, c.value);
        expectFound(spoiled, 0.10);
    }
}

TEST_F(SpokenFixtures, LongSilencesBetweenTurns)
{
    expectFound(speak({low, high}, {0, 1, 0, 1}, 4.0), 0.10);
}

TEST(TuningConversations, RightSpeakerCountAndErrorRate)
{
    // A few of vesk-diarize-eval's conversations, of the voice families its settings are
    // chosen on only (the held-out families stay out of every test): loudness differing between
    // speakers, pauses of up to a second, some turns that start within 0.2 s of the last; and
    // lone voices at the ends of pitch and speed, which are one speaker however they sound.
    using vesk::testing::Family;
    struct Case {
        Family family;
        int speakers;
        std::size_t index;
        double maximumError;
    };
    const std::size_t espeakLone = vesk::testing::conversationVoices(Family::espeakNg).size();
    const std::size_t fliteLone = vesk::testing::conversationVoices(Family::flite).size();
    const std::size_t festivalLone = vesk::testing::conversationVoices(Family::festival).size();
    const std::vector<Case> cases{
        {Family::espeakNg, 2, 1, 0.08},          {Family::espeakNg, 3, 1, 0.12},
        {Family::espeakNg, 4, 0, 0.18},          {Family::flite, 2, 0, 0.08},
        // voices that the spreads of their coefficients alone do not tell apart, but the way
        // the coefficients vary together does
        {Family::espeakNg, 3, 7, 0.12},          {Family::espeakNg, 4, 2, 0.18},
        {Family::flite, 3, 1, 0.12},             {Family::flite, 4, 0, 0.18},
        {Family::espeakNg, 1, espeakLone, 0.05},     {Family::espeakNg, 1, espeakLone + 2, 0.05},
        {Family::espeakNg, 1, espeakLone + 1, 0.05}, {Family::flite, 1, fliteLone, 0.05},
        {Family::flite, 1, fliteLone + 1, 0.05},     {Family::flite, 1, fliteLone + 2, 0.05},
        // a voice low and slow, which a few seconds of its own sounds once split in two
        {Family::festival, 1, festivalLone, 0.05},
    };
    vesk::testing::TemporaryFolder cache;
    for (const Case &c : cases) {
        const auto conversation = vesk::testing::evaluationConversation(c.family, c.speakers, c.index);
        SCOPED_TRACE(conversation.name + " " + conversation.voices.front().label());
        const auto fixture = vesk::testing::renderConversation(conversation, vesk::testing::Channel::clean, cache.path());
        CepstralDiarizer diarizer;
        diarizer.prepare();
        const std::vector<ReferenceTurn> found = asTurns(diarizer.process(fixture.samples, {}));
        EXPECT_EQ(vesk::testing::speakerCount(found), std::size_t(c.speakers));
        EXPECT_LE(vesk::testing::diarizationErrorRate(fixture.turns, found), c.maximumError);
    }
}

TEST(TuningConversations, PatternsOfMeetings)
{
    // Conversations of vesk-diarize-eval's patterns, of the tuning families only.
    using vesk::testing::Family;
    using vesk::testing::Pattern;
    struct Case {
        const char *name;
        Family family;
        Pattern pattern;
        std::size_t index;
        double maximumError;
    };
    const std::vector<Case> cases{
        // three turns of one speaker, 5 % of the speech, beside two others who talk on
        {"a quiet participant", Family::espeakNg, Pattern::minority5, 1, 0.05},
        // a raised voice whose pitch moves up to 3 semitones from turn to turn, formants kept
        {"intonation", Family::flite, Pattern::intonation, 1, 0.05},
        // a woman's voice whose synthesiser itself sets each turn's pitch, up to 3 semitones up or
        // down, 2 or more from the turn before
        {"intonation of the synthesiser's own", Family::flite, Pattern::nativeIntonation, 0, 0.05},
        // two voices of about one build, a man's and a woman's made lower, 5 semitones apart
        {"two voices that sound alike", Family::espeakNg, Pattern::similarVoices, 0, 0.2},
    };
    vesk::testing::TemporaryFolder cache;
    for (const Case &c : cases) {
        const auto conversation = vesk::testing::patternConversation(c.family, c.pattern, c.index, cache.path());
        SCOPED_TRACE(std::string(c.name) + ": " + conversation.name);
        const auto fixture = vesk::testing::renderConversation(conversation, vesk::testing::Channel::clean, cache.path());
        CepstralDiarizer diarizer;
        diarizer.prepare();
        const std::vector<ReferenceTurn> found = asTurns(diarizer.process(fixture.samples, {}));
        EXPECT_EQ(vesk::testing::speakerCount(found), std::size_t(vesk::testing::patternSpeakers(c.pattern, c.index)));
        EXPECT_LE(vesk::testing::diarizationErrorRate(fixture.turns, found), c.maximumError);
    }
}
