/*
 * Mixes each frame to mono, scales it and writes it to a buffer allocated once in the constructor.
 * At 16 kHz frames map one to one; otherwise a fractional read position steps through the input
 * and carries over between calls.
 */
#include "Dictation/DictationAudioConverter.h"

#include <algorithm>
#include <cmath>

namespace vesk {

DictationAudioConverter::DictationAudioConverter(double sampleRate, std::uint32_t channels, float gain,
                                                 std::uint32_t maxFrames)
    : sampleRate_(sampleRate)
    , channels_(channels)
    , scale_(std::max(gain, 1.0f) * 32767.0f)
    , step_(sampleRate / outputRate)
    , output_(std::size_t(std::ceil(maxFrames / step_)) + 1)
{
}

std::int16_t DictationAudioConverter::toSample(float value)
{
    // std::clamp passes NaN through, and converting that to an integer is undefined.
    if (std::isnan(value))
        return 0;
    return static_cast<std::int16_t>(std::clamp(value, -32768.0f, 32767.0f));
}

float DictationAudioConverter::mono(const float *interleaved, std::uint32_t frame) const
{
    const float *first = interleaved + std::size_t(frame) * channels_;
    float sum = 0;
    for (std::uint32_t c = 0; c < channels_; ++c)
        sum += first[c];
    return sum / float(channels_);
}

std::span<const std::int16_t> DictationAudioConverter::convert(const float *interleaved, std::uint32_t frames)
{
    if (frames == 0)
        return {};
    std::size_t count = 0;
    if (sampleRate_ == outputRate) {
        for (std::uint32_t i = 0; i < frames && count < output_.size(); ++i)
            output_[count++] = toSample(mono(interleaved, i) * scale_);
        return {output_.data(), count};
    }
    const double last = frames - 1;
    while (nextPosition_ <= last && count < output_.size()) {
        // A position of -0.25 gives k = -1 and fraction 0.75: three quarters of the way from the
        // previous buffer's last frame to this one's first.
        const double k = std::floor(nextPosition_);
        const float fraction = float(nextPosition_ - k);
        const float a = k < 0 ? lastFrame_ : mono(interleaved, std::uint32_t(k));
        const float b = k + 1 <= last ? mono(interleaved, std::uint32_t(k + 1)) : a;
        output_[count++] = toSample((a + (b - a) * fraction) * scale_);
        nextPosition_ += step_;
    }
    // With 512 frames at 48 kHz, the position ends at 513 and becomes 1.
    nextPosition_ -= frames;
    lastFrame_ = mono(interleaved, frames - 1);
    return {output_.data(), count};
}

} // namespace vesk
