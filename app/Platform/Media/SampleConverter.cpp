/*
 * Resamples float PCM and mixes it down to one channel through a single libswresample context. The
 * constructor checks the formats, installs an equal-weight mixing matrix and sizes the plane
 * pointer list; convert() then refills that list for each buffer and feeds it to the same context.
 * Buffers must come in stream order, since the context carries filter history between calls.
 */
#include "Platform/Media/SampleConverter.h"

#include <cmath>
#include <limits>

extern "C" {
#include <libswresample/swresample.h>
#include <libavutil/channel_layout.h>
}

#include "Platform/Media/MediaError.h"

namespace vesk::media {

SampleConverter::SampleConverter(const platform::AudioFormat &input, int outputRate)
    : input_(input), outputRate_(outputRate)
{
    // The checks come before the casts to int and the division by the channel count: NaN, infinity
    // or a rate that rounds to 0 would break them.
    const double rate = std::round(input.sampleRate);
    if (!std::isfinite(rate) || rate < 1 || rate > std::numeric_limits<int>::max() || outputRate < 1
        || input.channelCount < 1 || input.channelCount > 64)
        throw MediaError("unsupported sample format");

    AVChannelLayout inLayout{};
    av_channel_layout_default(&inLayout, static_cast<int>(input.channelCount));
    AVChannelLayout outLayout = AV_CHANNEL_LAYOUT_MONO;
    const AVSampleFormat inFormat = input.interleaved ? AV_SAMPLE_FMT_FLT : AV_SAMPLE_FMT_FLTP;
    int result = swr_alloc_set_opts2(&swr_, &outLayout, AV_SAMPLE_FMT_FLT, outputRate, &inLayout, inFormat,
                                     static_cast<int>(rate), 0, nullptr);
    if (result >= 0) {
        // One output row of equal weights, 0.5 each for stereo, replaces the library's own
        // downmix. It has to be set before swr_init.
        const std::vector<double> average(input.channelCount, 1.0 / input.channelCount);
        result = swr_set_matrix(swr_, average.data(), static_cast<int>(input.channelCount));
    }
    if (result >= 0)
        result = swr_init(swr_);
    av_channel_layout_uninit(&inLayout);
    if (result < 0) {
        // The destructor does not run when a constructor throws, so the context is freed here.
        swr_free(&swr_);
        throw MediaError("cannot set up the sample converter: " + ffmpegErrorText(result));
    }
    planes_.resize(input.interleaved ? 1 : input.channelCount);
}

SampleConverter::~SampleConverter()
{
    swr_free(&swr_);
}

std::vector<float> SampleConverter::convert(const platform::AudioPcmBuffer &buffer)
{
    if (!(buffer.format == input_))
        throw MediaError("buffer format differs from the converter's input format");
    const auto frames = static_cast<int>(buffer.frameLength);
    for (std::size_t plane = 0; plane < planes_.size(); ++plane)
        planes_[plane] = buffer.channelData(static_cast<std::uint32_t>(plane));

    // This is an upper bound that counts samples held back earlier; the vector is cut to the real
    // count after the conversion.
    const int capacity = swr_get_out_samples(swr_, frames);
    if (capacity < 0)
        throw MediaError("cannot convert samples: " + ffmpegErrorText(capacity));
    std::vector<float> output(static_cast<std::size_t>(capacity));
    auto *out = reinterpret_cast<std::uint8_t *>(output.data());
    const int converted = swr_convert(swr_, &out, capacity, reinterpret_cast<const std::uint8_t **>(planes_.data()), frames);
    if (converted < 0)
        throw MediaError("cannot convert samples: " + ffmpegErrorText(converted));
    output.resize(static_cast<std::size_t>(converted));
    return output;
}

} // namespace vesk::media
