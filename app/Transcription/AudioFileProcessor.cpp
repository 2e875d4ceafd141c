/*
 * Decodes a file to mono samples at 16 kHz and scales them to a peak of 1.0. The coroutine hands
 * the work to a thread pool, where decodeCatching() runs decode() and packs either the samples or
 * the exception into one value; the awaiting side unpacks it. decode() can also be called directly
 * and turns the decoder's errors into those a job shows.
 */
#include "Transcription/AudioFileProcessor.h"

#include <algorithm>
#include <cmath>

#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include "Log/Log.h"
#include "Platform/Media/AudioFileDecoder.h"
#include "Transcription/PauseHold.h"
#include "Transcription/TranscriptionError.h"

namespace vesk {

namespace {

std::shared_ptr<spdlog::logger> processorLog()
{
    static const auto log = log::logger("com.getvesk.transcription", "AudioFileProcessor");
    return log;
}

/// A decoding outcome that crosses from the worker thread: the samples or what was thrown.
struct Decoded {
    // Null when `error` is set.
    MonoSamples samples;
    std::exception_ptr error;
};

Decoded decodeCatching(const std::filesystem::path &file, const JobCheck &shouldPause, const JobCheck &shouldAbort)
{
    // holdWhilePaused() returns true for an abort; the exception then unwinds through the decoder
    // and ends it between two packets.
    const auto betweenPackets = [&] {
        if (holdWhilePaused(shouldPause, shouldAbort))
            throw TranscriptionError::aborted();
    };
    try {
        return {std::make_shared<const std::vector<float>>(AudioFileProcessor::decode(file, betweenPackets)),
                nullptr};
    } catch (...) {
        // Kept as a pointer because QFuture carries only QException types unchanged; others would
        // arrive as QUnhandledException and miss the caller's handlers.
        return {nullptr, std::current_exception()};
    }
}

} // namespace

const char *AudioFileProcessor::ProcessingError::what() const noexcept
{
    switch (kind_) {
    case Kind::invalidAudioFile:
        return "The audio file is invalid or corrupted.";
    case Kind::conversionFailed:
        return "Failed to convert the audio format.";
    case Kind::unsupportedFormat:
        return "The audio format is not supported.";
    case Kind::tooLong:
        return "The recording is too long to transcribe (over 37 hours).";
    }
    // Reached only by a value outside the enum.
    return "";
}

// The arguments are taken by value, since the work goes on after the caller's own may be gone.
QCoro::Task<MonoSamples> AudioFileProcessor::processAudioToSamples(std::filesystem::path file, JobCheck shouldPause,
                                                                  JobCheck shouldAbort) const
{
    QFuture<Decoded> work =
        QtConcurrent::run(decodeCatching, std::move(file), std::move(shouldPause), std::move(shouldAbort));
    const Decoded decoded = co_await work;
    if (decoded.error)
        std::rethrow_exception(decoded.error);
    co_return decoded.samples;
}

std::vector<float> AudioFileProcessor::decode(const std::filesystem::path &file,
                                             const std::function<void()> &beforePacket)
{
    std::vector<float> samples;
    try {
        samples = media::decodeAudioFile(file, sampleRate, beforePacket, maximumSamples);
    } catch (const media::AudioDecodeError &error) {
        processorLog()->warn("Decoding {} failed: {}", file.filename().string(), error.what());
        switch (error.kind()) {
        case media::AudioDecodeError::Kind::open:
            throw ProcessingError(ProcessingError::Kind::invalidAudioFile);
        case media::AudioDecodeError::Kind::conversion:
            throw ProcessingError(ProcessingError::Kind::conversionFailed);
        case media::AudioDecodeError::Kind::tooLong:
            throw ProcessingError(ProcessingError::Kind::tooLong);
        // Passes on the decoder's text instead of a fixed one, as the file did open and failed
        // part way.
        case media::AudioDecodeError::Kind::read:
            throw media::MediaError(error.what());
        }
    }
    // Waits for the whole file, because the scale depends on the loudest sample anywhere in it.
    normalise(samples);
    processorLog()->info("Decoded {} samples from {}", samples.size(), file.filename().string());
    return samples;
}

void AudioFileProcessor::normalise(std::vector<float> &samples)
{
    // A float file can carry NaN and infinities; none may reach recognition or the speaker split.
    float finitePeak = 0;
    bool infinite = false;
    // Infinities stay out of the peak; dividing by one would turn each finite sample into 0.
    for (const float sample : samples) {
        if (std::isfinite(sample))
            finitePeak = std::max(finitePeak, std::fabs(sample));
        else
            infinite = infinite || std::isinf(sample);
    }
    // For 0.25, +inf, -0.125, -inf the ceiling is 0.25; the samples become 0.25, 0.25, -0.125,
    // -0.25 and, once scaled, 1, 1, -0.5, -1.
    const float ceiling = finitePeak > 0 ? finitePeak : 1.0f;
    for (float &sample : samples) {
        if (std::isnan(sample))
            sample = 0;
        else if (std::isinf(sample))
            sample = std::copysign(ceiling, sample);
    }
    const float peak = infinite ? ceiling : finitePeak;
    // Silence has to leave here, since 0 / 0 would bring back NaN.
    if (peak <= 0 || peak == 1.0f)
        return;
    for (float &sample : samples)
        sample /= peak;
}

} // namespace vesk
