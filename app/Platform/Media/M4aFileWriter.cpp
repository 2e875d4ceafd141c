/*
 * Encodes mono float samples to AAC and writes them out as a fragmented MPEG-4 file. Samples
 * gather in `pending_`, `encodePending()` cuts them into frames of the encoder's size, and
 * `sendFrame()` passes each frame to the encoder and writes whatever packets come back. Closing
 * runs the same path once more for the short remainder, then flushes the encoder, and only then
 * writes the trailer. The FFmpeg objects are owned through raw pointers, which `release()` frees
 * both after a failed construction and on destruction.
 */
#include "Platform/Media/M4aFileWriter.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

#include "Log/Log.h"
#include "Platform/Media/MediaError.h"
#include "Storage/OwnerOnly.h"

namespace vesk::media {

namespace {

// A negative result is FFmpeg's mark of failure; zero and positive results pass, as
// `avformat_write_header` may return 1 on success.
void check(int result, const char *operation)
{
    if (result < 0)
        throw MediaError(std::string(operation) + ": " + ffmpegErrorText(result));
}

} // namespace

M4aFileWriter::M4aFileWriter(const std::filesystem::path &path)
    : log_(log::logger("com.getvesk.recording", "M4aFileWriter"))
{
    const std::string file = path.string();
    try {
        check(avformat_alloc_output_context2(&format_, nullptr, "ipod", file.c_str()), "cannot set up the MPEG-4 writer");

        const AVCodec *encoder = avcodec_find_encoder_by_name("aac");
        if (encoder == nullptr)
            throw MediaError("no AAC encoder available");
        codec_ = avcodec_alloc_context3(encoder);
        if (codec_ == nullptr)
            throw MediaError("cannot set up the AAC encoder: out of memory");
        codec_->sample_fmt = AV_SAMPLE_FMT_FLTP;
        codec_->sample_rate = sampleRate;
        codec_->ch_layout = AV_CHANNEL_LAYOUT_MONO;
        codec_->bit_rate = bitRate;
        codec_->time_base = AVRational{1, sampleRate};
        // Has to be set before the encoder is opened: the AAC configuration then goes into the
        // codec's extradata, which the track description below copies for the file header.
        if (format_->oformat->flags & AVFMT_GLOBALHEADER)
            codec_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        check(avcodec_open2(codec_, encoder, nullptr), "cannot open the AAC encoder");

        stream_ = avformat_new_stream(format_, nullptr);
        if (stream_ == nullptr)
            throw MediaError("cannot add the audio track: out of memory");
        stream_->time_base = codec_->time_base;
        check(avcodec_parameters_from_context(stream_->codecpar, codec_), "cannot describe the audio track");

        // FFmpeg creates files with the umask's mode: the file is made the owner's alone first.
        std::error_code error;
        prepareOwnerOnlyFile(path, error);
        if (error)
            throw MediaError("cannot create " + file + ": " + error.message());
        check(avio_open(&format_->pb, file.c_str(), AVIO_FLAG_WRITE), ("cannot create " + file).c_str());
        // Every packet goes to disk at once, so nothing waits in a buffer of this process.
        format_->flags |= AVFMT_FLAG_FLUSH_PACKETS;

        AVDictionary *options = nullptr;
        // The "moov" goes out first and without samples, so the file is readable before it is
        // finished. `frag_duration` is in microseconds: 1000000 is one second.
        av_dict_set(&options, "movflags", "+empty_moov+default_base_moof", 0);
        av_dict_set(&options, "frag_duration", "1000000", 0);
        const int header = avformat_write_header(format_, &options);
        // FFmpeg leaves the options it did not use in the dictionary, so it is freed before a
        // failed header can throw.
        av_dict_free(&options);
        check(header, "cannot write the file header");

        frame_ = av_frame_alloc();
        packet_ = av_packet_alloc();
        if (frame_ == nullptr || packet_ == nullptr)
            throw MediaError("cannot set up the AAC encoder: out of memory");
        // `frame_size` is known only once the encoder is open; with AAC's 1024 samples this
        // reserves 8192.
        pending_.reserve(std::size_t(codec_->frame_size) * 8);
    } catch (...) {
        // The destructor does not run for an object whose constructor throws.
        release();
        throw;
    }
}

M4aFileWriter::~M4aFileWriter()
{
    try {
        close();
    } catch (const MediaError &error) {
        log_->error("close failed: {}", error.what());
    }
    release();
}

void M4aFileWriter::write(const float *samples, std::size_t count)
{
    if (closed_)
        throw MediaError("the file is already closed");
    pending_.insert(pending_.end(), samples, samples + count);
    encodePending(false);
}

void M4aFileWriter::close()
{
    if (closed_)
        return;
    // Set before the work, so that after a failure the destructor's `close()` returns at once
    // instead of finishing the file a second time.
    closed_ = true;
    encodePending(true);
    // A null frame tells the encoder that the input has ended, and it gives out the packets it
    // still holds.
    sendFrame(nullptr);
    check(av_write_trailer(format_), "cannot finish the file");
    check(avio_closep(&format_->pb), "cannot close the file");
}

void M4aFileWriter::encodePending(bool final)
{
    const auto frameSize = static_cast<std::size_t>(codec_->frame_size);
    std::size_t used = 0;
    // With 1024-sample frames and 2500 samples pending, two frames go out and 452 samples wait for
    // the next write; when `final`, they go out as a third, shorter frame.
    while (pending_.size() - used >= frameSize || (final && pending_.size() > used)) {
        const std::size_t count = std::min(frameSize, pending_.size() - used);
        // Drops the last frame's buffer and resets its fields, which is why format, rate, count
        // and layout are set anew before a buffer is allocated.
        av_frame_unref(frame_);
        frame_->format = codec_->sample_fmt;
        frame_->sample_rate = sampleRate;
        frame_->nb_samples = static_cast<int>(count);
        check(av_channel_layout_copy(&frame_->ch_layout, &codec_->ch_layout), "cannot describe an audio frame");
        check(av_frame_get_buffer(frame_, 0), "cannot allocate an audio frame");
        std::memcpy(frame_->data[0], pending_.data() + used, count * sizeof(float));
        // Timestamps count samples, as the time base is 1/48000 s: 0, 1024, 2048 and so on.
        frame_->pts = nextPts_;
        nextPts_ += static_cast<std::int64_t>(count);
        used += count;
        sendFrame(frame_);
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(used));
}

void M4aFileWriter::sendFrame(AVFrame *frame)
{
    check(avcodec_send_frame(codec_, frame), "cannot encode audio");
    // Takes packets until the encoder wants more input (EAGAIN) or is flushed (EOF). One frame may
    // yield none, and draining here keeps the next send from being refused.
    for (;;) {
        const int received = avcodec_receive_packet(codec_, packet_);
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF)
            return;
        check(received, "cannot encode audio");
        // Writing the header may have changed the track's time base, so it can differ from the
        // encoder's.
        av_packet_rescale_ts(packet_, codec_->time_base, stream_->time_base);
        packet_->stream_index = stream_->index;
        // Takes over the packet's reference and leaves `packet_` blank for the next round.
        check(av_interleaved_write_frame(format_, packet_), "cannot write audio");
    }
}

// Copes with a half-built writer, since FFmpeg's free functions accept null pointers and reset
// them. The file is closed before its context goes, which does not close it itself; `stream_`
// belongs to `format_` and goes with it.
void M4aFileWriter::release()
{
    av_packet_free(&packet_);
    av_frame_free(&frame_);
    avcodec_free_context(&codec_);
    if (format_ != nullptr) {
        if (format_->pb != nullptr)
            avio_closep(&format_->pb);
        avformat_free_context(format_);
        format_ = nullptr;
    }
}

} // namespace vesk::media
