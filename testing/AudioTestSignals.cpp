/*
 * Makes float sample vectors for audio tests, measures them, and decodes media files through
 * FFmpeg into the same form. Decoded audio comes out at 48 kHz mono, the default rate of the tone
 * measures, so a decoded file can go straight into toneSeconds, which applies toneAmplitude block
 * by block. The functions share no state, and the same seed repeats the same speech-like signal
 * within one build.
 */
#include "testing/AudioTestSignals.h"

#include <cmath>
#include <numbers>
#include <random>
#include <stdexcept>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
}

namespace vesk::testing {

std::vector<float> sine(double frequency, double amplitude, std::size_t count, double rate)
{
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i)
        samples[i] = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * frequency * double(i) / rate));
    return samples;
}

std::vector<float> speechLike(std::size_t count, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> uniform(0, 1);
    std::normal_distribution<double> noise(0, 1);
    std::vector<float> samples(count);
    double phase = 0;
    double pitch = 150;
    double envelope = 0, target = 0;
    std::size_t nextSyllable = 0;
    for (std::size_t i = 0; i < count; ++i) {
        // Starts at 0, so the first sample already draws a target and a pitch. Each step adds 6000
        // to just under 18000 samples (0.125 to 0.375 s); it is never zero, so the counter meets
        // every boundary exactly.
        if (i == nextSyllable) {
            target = uniform(random) < 0.2 ? 0 : 0.3 + 0.7 * uniform(random);   // a pause or a syllable
            pitch = 110 + 120 * uniform(random);
            nextSyllable += 48000 / 8 + static_cast<std::size_t>(uniform(random) * 48000 / 4);
        }
        // Moves 0.2 % of the way per sample, a time constant of about 500 samples or 10 ms, so
        // syllables fade in and out instead of clicking.
        envelope += (target - envelope) * 0.002;
        // Phase is accumulated rather than computed from the index, so a new pitch bends the wave
        // without a jump.
        phase += 2 * std::numbers::pi * pitch / 48000;
        double voiced = 0;
        for (int harmonic = 1; harmonic <= 12; ++harmonic)
            voiced += std::sin(phase * harmonic) / harmonic;
        samples[i] = static_cast<float>(envelope * (0.22 * voiced + 0.02 * noise(random)));
    }
    return samples;
}

// Correlates the block with a cosine and a sine, so the tone's phase does not matter. The factor 2
// / count makes a sine of amplitude 0.5 read 0.5 when the block holds whole cycles, as 960 samples
// of 1000 Hz at 48 kHz do (20 cycles). The count must be above zero.
double toneAmplitude(const float *samples, std::size_t count, double frequency, double rate)
{
    const double omega = 2 * std::numbers::pi * frequency / rate;
    double re = 0, im = 0;
    for (std::size_t i = 0; i < count; ++i) {
        re += samples[i] * std::cos(omega * double(i));
        im -= samples[i] * std::sin(omega * double(i));
    }
    return 2 * std::hypot(re, im) / double(count);
}

double toneSeconds(const std::vector<float> &samples, double frequency, double minimumAmplitude, double rate)
{
    // At 48 kHz a block is 960 samples; a shorter rest at the end is not counted.
    const auto block = static_cast<std::size_t>(rate / 50);
    std::size_t blocks = 0;
    for (std::size_t at = 0; at + block <= samples.size(); at += block)
        blocks += toneAmplitude(samples.data() + at, block, frequency, rate) >= minimumAmplitude ? 1 : 0;
    return double(blocks) / 50;
}

double power(const float *samples, std::size_t count)
{
    double sum = 0;
    for (std::size_t i = 0; i < count; ++i)
        sum += double(samples[i]) * samples[i];
    return count == 0 ? 0 : sum / double(count);
}

std::vector<float> decodeAudioFile(const std::filesystem::path &path)
{
    AVFormatContext *format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0)
        throw std::runtime_error("cannot open " + path.string());
    avformat_find_stream_info(format, nullptr);
    const AVCodec *decoder = nullptr;
    const int index = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    if (index < 0) {
        avformat_close_input(&format);
        throw std::runtime_error("no audio track in " + path.string());
    }
    AVCodecContext *codec = avcodec_alloc_context3(decoder);
    avcodec_parameters_to_context(codec, format->streams[index]->codecpar);
    avcodec_open2(codec, decoder, nullptr);
    SwrContext *swr = nullptr;
    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    // Takes its input layout, format and rate from the codec context, so it has to follow the
    // opening of the decoder.
    swr_alloc_set_opts2(&swr, &mono, AV_SAMPLE_FMT_FLT, 48000, &codec->ch_layout, codec->sample_fmt,
                        codec->sample_rate, 0, nullptr);
    swr_init(swr);

    std::vector<float> out;
    AVPacket *packet = av_packet_alloc();
    AVFrame *frame = av_frame_alloc();
    auto drain = [&] {
        while (avcodec_receive_frame(codec, frame) == 0) {
            // An upper bound, so the vector is grown to it first and then cut back to the samples
            // really written; an error (negative count) keeps none.
            const int capacity = swr_get_out_samples(swr, frame->nb_samples);
            const std::size_t start = out.size();
            out.resize(start + std::size_t(capacity));
            // Taken only after the resize, which may move the buffer.
            auto *dest = reinterpret_cast<std::uint8_t *>(out.data() + start);
            const int n = swr_convert(swr, &dest, capacity, const_cast<const std::uint8_t **>(frame->extended_data),
                                      frame->nb_samples);
            out.resize(start + std::size_t(std::max(n, 0)));
        }
    };
    bool damaged = false;
    while (!damaged && av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == index)
            damaged = avcodec_send_packet(codec, packet) < 0;
        av_packet_unref(packet);
        drain();
    }
    // A null packet marks the end of the stream and makes the decoder hand out the frames it still
    // holds.
    avcodec_send_packet(codec, nullptr);
    drain();
    av_frame_free(&frame);
    av_packet_free(&packet);
    swr_free(&swr);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
    return out;
}

} // namespace vesk::testing
