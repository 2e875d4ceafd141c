#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include <spdlog/logger.h>

#include "Platform/Media/AudioFileWriter.h"

struct AVFormatContext;
struct AVCodecContext;
struct AVStream;
struct AVFrame;
struct AVPacket;

namespace vesk::media {

/// Writes AAC-LC, 48 kHz mono, 128 kb/s into an MPEG-4 audio file (".m4a"). The file is
/// fragmented: every second of audio is written out as a self-contained fragment, so a
/// process that dies while recording still leaves a playable file.
class M4aFileWriter final : public AudioFileWriter {
public:
    static constexpr int sampleRate = 48000;
    static constexpr std::int64_t bitRate = 128000;

    /// Creates (or replaces) the file. Throws MediaError.
    explicit M4aFileWriter(const std::filesystem::path &path);
    ~M4aFileWriter() override;

    void write(const float *samples, std::size_t count) override;
    void close() override;

private:
    void encodePending(bool final);
    void sendFrame(AVFrame *frame);
    void release();

    std::shared_ptr<spdlog::logger> log_;
    AVFormatContext *format_ = nullptr;
    AVCodecContext *codec_ = nullptr;
    AVStream *stream_ = nullptr;
    AVFrame *frame_ = nullptr;
    AVPacket *packet_ = nullptr;
    std::vector<float> pending_;
    std::int64_t nextPts_ = 0;
    bool closed_ = false;
};

} // namespace vesk::media
