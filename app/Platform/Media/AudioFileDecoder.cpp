#include "Platform/Media/AudioFileDecoder.h"

#include <cmath>
#include <limits>
#include <memory>
#include <new>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include "Platform/Media/MediaInput.h"

namespace vesk::media {

namespace {

using Kind = AudioDecodeError::Kind;

struct CodecFreer {
    void operator()(AVCodecContext *codec) const { avcodec_free_context(&codec); }
};
struct FrameFreer {
    void operator()(AVFrame *frame) const { av_frame_free(&frame); }
};
struct PacketFreer {
    void operator()(AVPacket *packet) const { av_packet_free(&packet); }
};
struct ResamplerFreer {
    void operator()(SwrContext *swr) const { swr_free(&swr); }
};

[[noreturn]] void fail(Kind kind, const std::string &what, int code)
{
    throw AudioDecodeError(kind, what + ": " + ffmpegErrorText(code));
}

/// The resampler for frames of one input format. A stream whose format changes part way (a
/// new rate or channel layout) gets a new one after the old one has given up what it held.
/// It never makes the output longer than `maximumSamples`: a conversion that would is refused
/// before its samples join the output, which so never grows past the limit.
class Resampler {
public:
    Resampler(int outputRate, std::size_t maximumSamples) : outputRate_(outputRate), maximumSamples_(maximumSamples)
    {
    }

    void append(const AVFrame *frame, std::vector<float> &out)
    {
        if (!matches(frame)) {
            flush(out);
            setUp(frame);
        }
        convert(const_cast<const std::uint8_t **>(frame->extended_data), frame->nb_samples, out);
    }

    void flush(std::vector<float> &out)
    {
        if (swr_)
            convert(nullptr, 0, out);
    }

private:
    bool matches(const AVFrame *frame) const
    {
        return swr_ && frame->format == format_ && frame->sample_rate == rate_
            && av_channel_layout_compare(&frame->ch_layout, &frameLayout_.value) == 0;
    }

    void setUp(const AVFrame *frame)
    {
        swr_.reset();
        frameLayout_.reset();
        layout_.reset();
        if (av_channel_layout_copy(&frameLayout_.value, &frame->ch_layout) < 0
            || av_channel_layout_copy(&layout_.value, &frame->ch_layout) < 0 || frame->sample_rate <= 0)
            throw AudioDecodeError(Kind::conversion, "unsupported audio format");
        // Some decoders report only a channel count; the resampler needs a layout.
        if (layout_.value.order == AV_CHANNEL_ORDER_UNSPEC)
            av_channel_layout_default(&layout_.value, layout_.value.nb_channels);
        AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
        SwrContext *swr = nullptr;
        int result = swr_alloc_set_opts2(&swr, &mono, AV_SAMPLE_FMT_FLT, outputRate_, &layout_.value,
                                         static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr);
        swr_.reset(swr);
        if (result >= 0)
            result = swr_init(swr_.get());
        if (result < 0) {
            swr_.reset();
            fail(Kind::conversion, "cannot set up the resampler", result);
        }
        format_ = frame->format;
        rate_ = frame->sample_rate;
    }

    /// Converts straight into the result, asking for at most one sample past the room left: a
    /// conversion that fills that sample is refused, so the limit counts the samples the
    /// resampler gives, not its upper estimate, and the result never grows past it. What the
    /// resampler cannot give at once it keeps for the next conversion.
    void convert(const std::uint8_t **input, int frames, std::vector<float> &out)
    {
        const int capacity = swr_get_out_samples(swr_.get(), frames);
        if (capacity < 0)
            fail(Kind::conversion, "cannot convert samples", capacity);
        if (capacity == 0)
            return;
        const std::size_t start = out.size();
        const std::size_t room = maximumSamples_ - std::min(start, maximumSamples_);
        const int wanted = room < std::size_t(capacity) ? int(room) + 1 : capacity;
        if (out.capacity() < start + wanted)
            out.reserve(std::max(start + wanted, std::min(out.capacity() + out.capacity() / 8, maximumSamples_)));
        out.resize(start + wanted);
        auto *target = reinterpret_cast<std::uint8_t *>(out.data() + start);
        const int count = swr_convert(swr_.get(), &target, wanted, input, frames);
        if (count < 0) {
            out.resize(start);
            fail(Kind::conversion, "cannot convert samples", count);
        }
        out.resize(start + count);
        if (std::size_t(count) > room)
            throw AudioDecodeError(Kind::tooLong, "more than " + std::to_string(maximumSamples_) + " samples");
    }

    struct Layout {
        AVChannelLayout value{};
        ~Layout() { av_channel_layout_uninit(&value); }
        void reset() { av_channel_layout_uninit(&value); }
    };

    int outputRate_;
    std::size_t maximumSamples_;
    std::unique_ptr<SwrContext, ResamplerFreer> swr_;
    Layout frameLayout_;  ///< as the frames carry it
    Layout layout_;       ///< as the resampler takes it
    int format_ = -1;
    int rate_ = 0;
};

/// The result's size from the stream's duration, a little over, so that an hour is allocated
/// once instead of grown by doubling (which would hold both copies at the moment it grows).
/// A header can claim anything: never more than the caller takes.
std::size_t expectedSamples(const AVFormatContext *format, const AVStream *stream, int outputRate,
                            std::size_t maximumSamples)
{
    const double seconds = statedSeconds(format, stream);
    if (!std::isfinite(seconds) || seconds <= 0)
        return 0;
    const double expected = seconds * outputRate * 1.001 + 4096;
    if (expected >= double(maximumSamples))
        return maximumSamples;
    return static_cast<std::size_t>(expected);
}

} // namespace

std::vector<float> decodeAudioFile(const std::filesystem::path &path, int outputRate,
                                   const std::function<void()> &beforePacket, std::size_t maximumSamples)
{
    MediaInput format;
    try {
        format = openMediaInput(path);
    } catch (const MediaError &error) {
        throw AudioDecodeError(Kind::open, error.what());
    }
    int result = 0;
    const AVCodec *decoder = nullptr;
    const int index = av_find_best_stream(format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    if (index < 0)
        fail(Kind::open, path.filename().string() + " has no audio stream", index);
    AVStream *stream = format->streams[index];
    // Only the chosen stream's packets are read into memory.
    for (unsigned i = 0; i < format->nb_streams; ++i)
        format->streams[i]->discard = int(i) == index ? AVDISCARD_DEFAULT : AVDISCARD_ALL;

    std::unique_ptr<AVCodecContext, CodecFreer> codec(avcodec_alloc_context3(decoder));
    if (!codec)
        throw AudioDecodeError(Kind::conversion, "cannot set up the audio decoder: out of memory");
    result = avcodec_parameters_to_context(codec.get(), stream->codecpar);
    if (result >= 0)
        result = avcodec_open2(codec.get(), decoder, nullptr);
    if (result < 0)
        fail(Kind::conversion, "cannot open the audio decoder", result);

    std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
    std::unique_ptr<AVFrame, FrameFreer> frame(av_frame_alloc());
    if (!packet || !frame)
        throw AudioDecodeError(Kind::conversion, "cannot set up the audio decoder: out of memory");

    std::vector<float> samples;
    // A header may state a length the file does not hold: a reservation the system refuses
    // leaves the result to grow as the samples come.
    try {
        samples.reserve(expectedSamples(format.get(), stream, outputRate, maximumSamples));
    } catch (const std::bad_alloc &) {
    }
    Resampler resampler(outputRate, maximumSamples);

    auto receiveFrames = [&] {
        for (;;) {
            const int received = avcodec_receive_frame(codec.get(), frame.get());
            if (received == AVERROR(EAGAIN) || received == AVERROR_EOF)
                return;
            if (received < 0)
                fail(Kind::read, "cannot decode " + path.filename().string(), received);
            resampler.append(frame.get(), samples);
            av_frame_unref(frame.get());
        }
    };

    for (;;) {
        if (beforePacket)
            beforePacket();
        result = av_read_frame(format.get(), packet.get());
        if (result == AVERROR_EOF)
            break;
        if (result < 0)
            fail(Kind::read, "cannot read " + path.filename().string(), result);
        if (packet->stream_index == index) {
            const int sent = avcodec_send_packet(codec.get(), packet.get());
            av_packet_unref(packet.get());
            // A damaged packet is skipped by the decoder on its own; only a hard failure stops.
            if (sent < 0 && sent != AVERROR_INVALIDDATA)
                fail(Kind::read, "cannot decode " + path.filename().string(), sent);
            receiveFrames();
        } else {
            av_packet_unref(packet.get());
        }
    }
    result = avcodec_send_packet(codec.get(), nullptr);
    if (result < 0 && result != AVERROR_EOF)
        fail(Kind::read, "cannot decode " + path.filename().string(), result);
    receiveFrames();
    resampler.flush(samples);
    return samples;
}

} // namespace vesk::media
