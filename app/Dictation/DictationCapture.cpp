/*
 * Records a microphone to a 16 kHz WAV file while feeding a chunk callback and a spectrum meter.
 * Each input buffer is checked, converted and appended to the file; the same samples then go to
 * the callback through a queue and to the FFT. Starting ends any earlier recording first, and
 * stopping shuts down the source before its consumers.
 */
#include "Dictation/DictationCapture.h"

#include <cmath>
#include <system_error>

#include "Dictation/DictationRecorderError.h"
#include "Log/Log.h"

namespace vesk {

DictationCapture::DictationCapture(MicCaptureFactory makeMicCapture)
    : log_(log::logger("com.getvesk.dictation", "CoreAudioRecorder"))
    , makeMicCapture_(std::move(makeMicCapture))
{
    // With a single thread, chunks reach the callback one at a time and in recording order.
    chunkQueue_.setMaxThreadCount(1);
    chunkQueue_.setObjectName(QStringLiteral("com.getvesk.dictation.chunks"));
}

DictationCapture::~DictationCapture()
{
    // The microphone's callbacks hold a pointer to this object, so capture has to end before the
    // members go.
    stopRecording();
}

void DictationCapture::startRecording(const std::filesystem::path &file, std::uint32_t deviceID, float gain)
{
    stopRecording();
    if (deviceID == 0)
        throw DictationRecorderError::engine(QStringLiteral("no input device (deviceID = 0)"));
    deviceID_ = deviceID;
    gain_ = std::max(gain, 1.0f);

    std::error_code ignored;
    try {
        file_ = std::make_unique<WavFileWriter>(file, int(DictationAudioConverter::outputRate));
    } catch (const std::system_error &error) {
        throw DictationRecorderError::file(QStringLiteral("create WAV file → ")
                                           + QString::fromStdString(error.code().message()));
    }

    loggedFirstBuffer_ = false;
    // The converter carries its position and last frame, which must not leak into a new recording.
    converter_.reset();
    fft_.reset();
    // Set before the microphone starts, because handleInput drops buffers while it is false.
    isRecording_ = true;
    mic_ = makeMicCapture_(
        deviceID, [this](const platform::AudioPcmBuffer &buffer) { handleInput(buffer); },
        [this](MicCapture::Loss loss) {
            log_->error("capture ended: {}", loss == MicCapture::Loss::device ? "the device went away"
                                                                             : "the sound server went away");
        });
    try {
        mic_->start();
    } catch (const MicCaptureError &error) {
        isRecording_ = false;
        mic_.reset();
        file_.reset();
        // A failed start leaves no empty recording behind.
        std::filesystem::remove(file, ignored);
        throw DictationRecorderError::engine(QString::fromStdString(error.message()));
    }
    log_->info("started: deviceID={} gain={:f}", deviceID_, gain_);
}

void DictationCapture::stopRecording()
{
    if (!isRecording_ && !mic_ && !file_)
        return;
    isRecording_ = false;
    if (mic_) {
        // Stopped before the file is closed, since its callback appends to file_.
        mic_->stop();
        mic_.reset();
    }
    if (file_) {
        if (!file_->close())
            log_->error("closing the recording failed");
        file_.reset();
    }
    converter_.reset();
    deviceID_ = 0;
    // Waits for queued chunks to be delivered. A chunk callback must not call this method, as it
    // would wait for itself.
    chunkQueue_.waitForDone();
    std::lock_guard lock(meterLock_);
    spectrumBuffer_.fill(0);
}

DictationCapture::Spectrum DictationCapture::spectrum() const
{
    std::lock_guard lock(meterLock_);
    return spectrumBuffer_;
}

void DictationCapture::setOnAudioChunk(ChunkCallback callback)
{
    // Shared ownership keeps a replaced callback alive until chunks already queued for it are
    // delivered.
    auto shared = callback ? std::make_shared<const ChunkCallback>(std::move(callback)) : nullptr;
    std::lock_guard lock(chunkLock_);
    onAudioChunk_ = std::move(shared);
}

void DictationCapture::handleInput(const platform::AudioPcmBuffer &buffer)
{
    const platform::AudioFormat &format = buffer.format;
    // The converter's output is sized for maximumFrames. Written as !(rate > 0), the test rejects
    // NaN too.
    if (!isRecording_ || !file_ || buffer.frameLength == 0 || buffer.frameLength > maximumFrames
        || !format.interleaved || !(format.sampleRate > 0) || !std::isfinite(format.sampleRate)
        || format.channelCount == 0)
        return;
    if (!loggedFirstBuffer_) {
        loggedFirstBuffer_ = true;
        log_->info("first buffer: deviceID={} frames={} sampleRate={:f} channels={}", deviceID_, buffer.frameLength,
                   format.sampleRate, format.channelCount);
    }
    // A format change in mid-recording starts a fresh converter, while the file continues at 16
    // kHz.
    if (!converter_ || format != deviceFormat_) {
        deviceFormat_ = format;
        converter_.emplace(format.sampleRate, format.channelCount, gain_, maximumFrames);
    }

    const std::span<const std::int16_t> samples = converter_->convert(buffer.samples.data(), buffer.frameLength);
    if (samples.empty())
        return;
    file_->append(samples);

    std::shared_ptr<const ChunkCallback> callback;
    {
        std::lock_guard lock(chunkLock_);
        callback = onAudioChunk_;
    }
    if (callback) {
        // A copy, because the samples are valid only until the next convert call.
        QByteArray chunk(reinterpret_cast<const char *>(samples.data()), qsizetype(samples.size_bytes()));
        chunkQueue_.start([callback = std::move(callback), chunk = std::move(chunk)] { (*callback)(chunk); });
    }

    if (fft_.feed(samples)) {
        std::lock_guard lock(meterLock_);
        std::copy(fft_.bands().begin(), fft_.bands().end(), spectrumBuffer_.begin());
    }
}

} // namespace vesk
