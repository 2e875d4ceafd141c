#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace vesk {

/// Turns captured microphone buffers into the samples of dictation: 16 kHz mono 16-bit. The
/// channels are averaged, multiplied by the gain and by 32767, clamped to the 16-bit range and
/// truncated toward zero. Other rates are resampled by linear interpolation that carries its
/// position and the last frame from one buffer to the next, so that a recording keeps its full
/// length and has no seams where buffers meet. One recording, one thread.
class DictationAudioConverter {
public:
    static constexpr double outputRate = 16000;

    /// For buffers of interleaved float frames at `sampleRate` with `channels` channels, at most
    /// `maxFrames` frames each. A gain below 1 counts as 1. The rate must be above 0 and the
    /// channel count at least 1.
    DictationAudioConverter(double sampleRate, std::uint32_t channels, float gain, std::uint32_t maxFrames);

    /// Converts the next buffer of the recording. The samples stay valid until the next call;
    /// a short buffer may give none.
    std::span<const std::int16_t> convert(const float *interleaved, std::uint32_t frames);

    /// One mixed value, full scale 1.0, as a 16-bit sample: clamped, truncated toward zero; not
    /// a number gives silence.
    static std::int16_t toSample(float value);

private:
    float mono(const float *interleaved, std::uint32_t frame) const;

    double sampleRate_;
    std::uint32_t channels_;
    float scale_;
    double step_;
    /// Where the next output sample falls, in input frames from the start of the next buffer;
    /// below 0 when it falls between the previous buffer's last frame and that buffer.
    double nextPosition_ = 0;
    float lastFrame_ = 0;
    std::vector<std::int16_t> output_;
};

} // namespace vesk
