#pragma once

#include <cstddef>
#include <vector>

#include "Transcription/DiarizationEngine.h"
#include "Transcription/SpeechFeatures.h"

namespace vesk {

/// The diarization engine that needs no speaker model: it finds speech by its level,
/// describes every two seconds of speech by the mean and spread of its cepstrum (scaled
/// by the recording's own spread), groups those descriptions bottom-up into rather too many
/// voices, refines the turns with a model of each voice (a Gaussian of how its coefficients
/// vary together), and then joins voices two at a time for as long as a penalised likelihood
/// criterion, weighed by how far apart their pitches lie, cannot tell the pair apart (so the
/// number of speakers follows from the audio), refining the turns after each join. Speakers
/// are named "speaker_1", "speaker_2", … in the order they first speak. Works on one thread;
/// its memory beyond the samples is bounded for any length (about 125 MB at most, for half a
/// day of speech).
class CepstralDiarizer final : public DiarizationEngine {
public:
    struct Config {
        std::size_t windowFrames = 200;  ///< one description per 2 s of speech …
        std::size_t hopFrames = 100;     ///< … every second
        /// The frames are kept only as the sums over blocks of this many (within one stretch
        /// of speech), which also sets how finely turns begin and end: 0.2 s.
        std::size_t blockFrames = 20;
        /// At most this many descriptions, spread over the recording, are grouped; the others
        /// join the nearest group. Grouping time and memory grow with the square of the count.
        std::size_t maximumWindows = 6000;
        /// Groups further apart on average are taken for different voices at first. In units of
        /// the recording's own spread of each cepstral coefficient, so neither loudness nor the
        /// microphone's colouring moves it. Set low enough to split a voice now and then rather
        /// than join two: the joining below mends the one, nothing mends the other.
        float clusterDistance = 1.5f;
        /// A voice heard for less than this share of the speech or less than minimumVoiceFrames,
        /// whichever is more, is taken for a stray part of a bigger one.
        double minimumVoiceShare = 0.02;
        std::size_t minimumVoiceFrames = 300;
        /// Then each voice becomes a Gaussian model of its frames and every stretch of speech
        /// goes to the likeliest sequence of voices, so often, with this cost (log-likelihood)
        /// for changing voice: it moves turn boundaries to where the voice really changes and
        /// takes back windows that straddled two voices.
        std::size_t resegmentationPasses = 2;
        double switchCost = 200;
        /// Two voices stay apart only when a Gaussian model of each (with a full covariance)
        /// tells their frames better than one model of both by this many times the penalty of
        /// the Bayesian information criterion for the extra model; otherwise they are joined,
        /// the closest pair first.
        double voiceSeparation = 2.25;
        /// Of a pair of voices heard longer than this together, only this many frames count as
        /// evidence, in the voices' shares, so that a long recording splits no more than a short one.
        std::size_t evidenceFrames = 10000;
        /// A voice of which at least this share is heard in stretches of speech where the other
        /// voice of the pair speaks too, with no pause between them, stays apart from it only
        /// at confinedSeparation instead: one voice split in two by the sounds of its sentences
        /// changes "speaker" within a stretch again and again, while people mostly take turns
        /// with a pause between.
        double confinedShare = 0.5;
        double confinedSeparation = 3.5;
        /// Such a voice heard for less than this many frames in all joins the voice it is heard
        /// beside most, however far apart the two seem: a few seconds of one voice's sounds,
        /// cut out of its sentences, are too little to tell from another voice.
        std::size_t minimumConfinedFrames = 600;
        /// A voice left with less than this share of the speech once its turns are refined is
        /// taken for a stray part of another (a voice of the same sentences heard again and
        /// again, say), whatever the criterion says, unless it speaks turns of its own: at least
        /// minimumMinorityTurns of minimumMinorityTurnFrames or more, and minimumMinorityShare of
        /// the speech (the person who asks two or three questions in a meeting). Such a voice
        /// stays apart only at minoritySeparation (on top of confinedSeparation when that
        /// applies too): a part of one voice heard in turns of its own is rarer than a person,
        /// but it happens.
        double minimumRefinedShare = 0.08;
        double minimumMinorityShare = 0.025;
        std::size_t minimumMinorityTurns = 3;
        std::size_t minimumMinorityTurnFrames = 150;
        double minoritySeparation = 3.5;
        /// Pitch tells voices apart on its own, each voice's middle pitch (the median of its
        /// voiced frames) in semitones. Two voices whose middle pitches lie at least pitchesApart
        /// apart stay two at pitchedSeparation already. Two within samePitch of each other may be
        /// one voice whose intonation moved from turn to turn, which moves its timbre too (the
        /// tilt of its spectrum, and where its harmonics fall): they stay apart only at
        /// samePitchSeparation or more.
        double pitchesApart = 4.5;
        double pitchedSeparation = 1.0;
        double samePitch = 4.0;
        double samePitchSeparation = 2.9;
        std::size_t minimumTurnFrames = 50;  ///< shorter turns go to their neighbours
        std::size_t bridgedPauseFrames = 50; ///< one speaker's turns this close together are one
    };

    /// One speaker's turn in frames; `speaker` counts from 0.
    struct Turn {
        std::size_t begin = 0;
        std::size_t end = 0;
        int speaker = 0;
        friend bool operator==(const Turn &, const Turn &) = default;
    };

    CepstralDiarizer() = default;
    explicit CepstralDiarizer(Config config) : config_(config) {}

    /// Checks the settings; throws std::invalid_argument for settings that cannot work.
    void prepare() override;
    std::vector<Segment> process(const std::vector<float> &samples, const Progress &onProgress,
                                 const Checkpoint &checkpoint = {}) override;

    /// Turns in time order → turns without the short ones (each goes to the neighbour it is
    /// next to, the longer one when both are) and with one speaker's close turns joined.
    static std::vector<Turn> smoothTurns(std::vector<Turn> turns, std::size_t minimumTurn, std::size_t bridgedPause);

private:
    Config config_;
};

} // namespace vesk
