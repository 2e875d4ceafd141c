#pragma once

#include <cstddef>
#include <functional>
#include <vector>

namespace vesk {

/// Short-time analysis of 16 kHz mono speech: 25 ms frames every 10 ms, each with its level
/// and its mel-frequency cepstrum, the usual description of a voice's timbre.
class SpeechFeatures {
public:
    static constexpr int sampleRate = 16000;
    static constexpr int frameLength = 400;  ///< 25 ms
    static constexpr int frameShift = 160;   ///< 10 ms
    static constexpr int melBands = 40;
    /// Cepstral coefficients 1 to 19; coefficient 0 is the level, kept apart.
    static constexpr int coefficients = 19;

    /// Frame i covers samples [i × 160, i × 160 + 400); a trailing part shorter than one frame
    /// gives no frame. `onFrames` (may be empty) hears how many frames are done, now and then.
    explicit SpeechFeatures(const std::vector<float> &samples, const std::function<void(std::size_t)> &onFrames = {});

    std::size_t frameCount() const { return levels_.size(); }
    /// Mean power of the frame in decibels (full scale 0 dB); silence is -120 dB.
    float levelDb(std::size_t frame) const { return levels_[frame]; }
    /// `coefficients` values.
    const float *cepstrum(std::size_t frame) const { return cepstra_.data() + frame * coefficients; }

    /// The log energies of the mel bands of one frame of samples (400 samples): used by the
    /// analysis and by the tests of the filter bank.
    static std::vector<float> melEnergies(const float *frame);

private:
    std::vector<float> levels_;
    std::vector<float> cepstra_;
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
