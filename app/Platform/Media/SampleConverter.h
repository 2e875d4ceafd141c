#pragma once

#include <vector>

#include "Platform/AudioPcmBuffer.h"

struct SwrContext;

namespace vesk::media {

/// Turns 32-bit float PCM of one input format into mono 32-bit float at another rate. The
/// channels are averaged. The resampler keeps its state from one buffer to the next, so a
/// stream converted buffer by buffer comes out as if converted in one piece; samples it
/// holds back come out with later buffers.
class SampleConverter {
public:
    /// Throws MediaError when the formats cannot be converted.
    SampleConverter(const platform::AudioFormat &input, int outputRate);
    ~SampleConverter();
    SampleConverter(const SampleConverter &) = delete;
    SampleConverter &operator=(const SampleConverter &) = delete;

    const platform::AudioFormat &inputFormat() const { return input_; }
    int outputRate() const { return outputRate_; }

    /// Converts one buffer of inputFormat(); the result can be empty. Throws MediaError.
    std::vector<float> convert(const platform::AudioPcmBuffer &buffer);

private:
    platform::AudioFormat input_;
    int outputRate_;
    SwrContext *swr_ = nullptr;
    std::vector<const float *> planes_;
};

} // namespace vesk::media
