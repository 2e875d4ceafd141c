#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Media/AudioFileWriter.h"
#include "Platform/Media/MediaError.h"

namespace vesk::media {

/// Keeps written samples in memory; can be told to fail, for tests of the callers.
class FakeAudioFileWriter final : public AudioFileWriter {
public:
    std::vector<float> samples;
    bool closed = false;
    /// When set, every write throws a MediaError with this text.
    std::optional<std::string> failWrites;
    /// When set, close() throws a MediaError with this text (the file counts as closed).
    std::optional<std::string> failClose;

    void write(const float *data, std::size_t count) override
    {
        if (failWrites)
            throw MediaError(*failWrites);
        samples.insert(samples.end(), data, data + count);
    }
    void close() override
    {
        closed = true;
        if (failClose)
            throw MediaError(*failClose);
    }
};

/// Hands a FakeAudioFileWriter to an owner while the test keeps it, so that the test can
/// still read the samples once the owner has closed and dropped the file.
class SharedFakeAudioFileWriter final : public AudioFileWriter {
public:
    explicit SharedFakeAudioFileWriter(std::shared_ptr<FakeAudioFileWriter> file) : file_(std::move(file)) {}
    void write(const float *samples, std::size_t count) override { file_->write(samples, count); }
    void close() override { file_->close(); }

private:
    std::shared_ptr<FakeAudioFileWriter> file_;
};

} // namespace vesk::media
