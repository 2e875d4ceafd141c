#pragma once

#include <cstdint>
#include <vector>

namespace vesk::platform {

/// Layout of 32-bit float PCM samples.
struct AudioFormat {
    double sampleRate = 0;
    std::uint32_t channelCount = 0;
    bool interleaved = true;

    friend bool operator==(const AudioFormat &, const AudioFormat &) = default;
};

/// A block of 32-bit float samples. Interleaved: frame after frame, channelCount samples
/// each. Non-interleaved: channel after channel, frameLength samples each.
struct AudioPcmBuffer {
    AudioFormat format;
    std::uint32_t frameLength = 0;
    std::vector<float> samples;

    /// A buffer holding a copy of `frames` frames of `format` from `data`.
    static AudioPcmBuffer copied(const AudioFormat &format, const float *data, std::uint32_t frames)
    {
        return {format, frames, std::vector<float>(data, data + std::size_t(frames) * format.channelCount)};
    }

    /// First sample of a channel and the step between its consecutive samples.
    const float *channelData(std::uint32_t channel) const
    {
        return format.interleaved ? samples.data() + channel
                                  : samples.data() + std::size_t(channel) * frameLength;
    }
    std::size_t stride() const { return format.interleaved ? format.channelCount : 1; }
};

} // namespace vesk::platform
