/*
 * Sums the squares channel by channel and takes the root of their mean, keeping nothing between
 * calls.
 */
#include "Recording/AudioLevel.h"

#include <algorithm>
#include <cmath>

namespace vesk {

float audioLevel(const platform::AudioPcmBuffer &buffer)
{
    const std::uint32_t channels = buffer.format.channelCount;
    const std::uint32_t frames = buffer.frameLength;
    // A buffer with fewer samples than frames times channels also counts as silent.
    if (frames == 0 || channels == 0 || buffer.samples.size() < std::size_t(frames) * channels)
        return 0;
    double sum = 0;
    const std::size_t stride = buffer.stride();
    for (std::uint32_t channel = 0; channel < channels; ++channel) {
        const float *sample = buffer.channelData(channel);
        for (std::uint32_t frame = 0; frame < frames; ++frame, sample += stride)
            sum += double(*sample) * double(*sample);
    }
    // Samples 0.6 and -0.8 sum to 1.0, mean 0.5, level about 0.71.
    return std::min(float(std::sqrt(sum / (double(channels) * frames))), 1.0f);
}

} // namespace vesk
