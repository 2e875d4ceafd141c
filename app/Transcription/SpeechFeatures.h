#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

namespace vesk {

/// Short-time analysis of 16 kHz mono speech: 25 ms frames every 10 ms, each with its level,
/// its mel-frequency cepstrum (the usual description of a voice's timbre) and its pitch. Frame
/// i covers samples [i × 160, i × 160 + 400); a trailing part shorter than one frame gives no
/// frame. Nothing is kept per frame but the level, so that a long recording costs little memory:
/// the cepstra are made frame by frame where they are needed. A sample that is not a number
/// counts as silence and an infinite one as very loud: levels and cepstra are always finite.
class SpeechFeatures {
public:
    static constexpr int sampleRate = 16000;
    static constexpr int frameLength = 400;  ///< 25 ms
    static constexpr int frameShift = 160;   ///< 10 ms
    static constexpr int melBands = 40;
    /// Cepstral coefficients 1 to 19; coefficient 0 is the level, kept apart.
    static constexpr int coefficients = 19;

    static std::size_t frameCount(std::size_t sampleCount)
    {
        return sampleCount < frameLength ? 0 : (sampleCount - frameLength) / frameShift + 1;
    }
    /// Mean power of every frame in decibels (full scale 0 dB); silence is -120 dB.
    /// `checkpoint`, when given, is called after every minute of audio.
    static std::vector<float> frameLevels(const std::vector<float> &samples,
                                          const std::function<void()> &checkpoint = {});

    /// Cepstra of one frame after another, reusing its buffers.
    class Analyzer {
    public:
        Analyzer();
        ~Analyzer();
        Analyzer(const Analyzer &) = delete;
        Analyzer &operator=(const Analyzer &) = delete;

        /// The log energies of the mel bands of one frame (400 samples) into `mel`.
        void melEnergies(const float *frame, float *mel);
        /// The `coefficients` cepstral coefficients of one frame into `cepstrum`.
        void cepstrum(const float *frame, float *cepstrum);
        /// The pitch of the frame analysed last, in Hz (70 to 500); 0 when it is not voiced
        /// (or no frame was analysed yet).
        float pitch();

    private:
        struct Buffers;
        std::unique_ptr<Buffers> buffers_;
    };

    /// The log energies of the mel bands of one frame of samples (400 samples).
    static std::vector<float> melEnergies(const float *frame);
};

/// A stretch of frames [begin, end).
struct FrameRange {
    std::size_t begin = 0;
    std::size_t end = 0;

    std::size_t length() const { return end - begin; }
    friend bool operator==(const FrameRange &, const FrameRange &) = default;
};

/// The stretches of speech, from the frame levels: a frame is speech when it is no more than
/// 40 dB below the loudest frames and 10 dB above the quiet background (a steady sound
/// without a background is speech throughout). Digital silence is never speech. Pauses shorter than
/// `minimumPause` frames are bridged and then bursts shorter than `minimumSpeech` frames
/// dropped.
std::vector<FrameRange> detectSpeech(const std::vector<float> &levelsDb, std::size_t minimumPause = 30,
                                     std::size_t minimumSpeech = 20);

} // namespace vesk
