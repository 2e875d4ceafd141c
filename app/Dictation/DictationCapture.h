#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include <QByteArray>
#include <QThreadPool>

#include "Dictation/DictationAudioConverter.h"
#include "Dictation/FFTSpectrum.h"
#include "Dictation/WavFile.h"
#include "Recording/MicCapture.h"

namespace spdlog {
class logger;
}

namespace vesk {

/// The capture path of a dictation: records one microphone, turns every captured buffer at
/// once into 16 kHz mono 16-bit samples, appends them to a WAV file, hands a copy of each
/// converted buffer to the chunk callback and feeds the level meter. DictationRecorder is its
/// one user. Started and stopped on one thread; buffers are handled on the audio system's.
class DictationCapture {
public:
    /// Receives one chunk: the converted samples of one captured buffer, 16-bit little-endian,
    /// mono, 16 kHz, no header. Runs on the chunk thread, one chunk at a time in capture order;
    /// it must not wait for the thread that stops the capture.
    using ChunkCallback = std::function<void(const QByteArray &chunk)>;
    using MicCaptureFactory = std::function<std::unique_ptr<MicCapture>(
        std::uint32_t deviceID, MicCapture::OnBuffer onBuffer, MicCapture::OnLost onLost)>;

    static constexpr int bandCount = 10;
    using Spectrum = std::array<float, bandCount>;
    /// Longer buffers are dropped whole rather than grown into.
    static constexpr std::uint32_t maximumFrames = 4096;

    explicit DictationCapture(MicCaptureFactory makeMicCapture);
    /// Stops as stopRecording() does.
    ~DictationCapture();
    DictationCapture(const DictationCapture &) = delete;
    DictationCapture &operator=(const DictationCapture &) = delete;

    /// Ends what a previous start left, then records device `deviceID` into a new WAV file at
    /// `file` (owner-only; never one that is there) with `gain` (below 1 counts as 1). Throws
    /// DictationRecorderError: fileSetupFailed when the file cannot be created,
    /// engineSetupFailed for a device of 0 or one that cannot be recorded (nothing is left
    /// behind then).
    void startRecording(const std::filesystem::path &file, std::uint32_t deviceID, float gain);

    /// Stops the microphone, closes the file with its final sizes and waits until every chunk
    /// of the recording has reached the chunk callback; the meter reads zero afterwards. Safe
    /// at any time.
    void stopRecording();

    /// The latest band levels of the meter, each 0…1.
    Spectrum spectrum() const;

    /// Replaces the chunk callback from the next captured buffer on; empty stops delivery.
    void setOnAudioChunk(ChunkCallback callback);

private:
    void handleInput(const platform::AudioPcmBuffer &buffer);

    std::shared_ptr<spdlog::logger> log_;
    MicCaptureFactory makeMicCapture_;
    std::unique_ptr<MicCapture> mic_;
    std::atomic<bool> isRecording_ = false;
    std::uint32_t deviceID_ = 0;
    float gain_ = 1;

    // Capture thread while recording; the starting thread otherwise.
    std::unique_ptr<WavFileWriter> file_;
    std::optional<DictationAudioConverter> converter_;
    platform::AudioFormat deviceFormat_;
    bool loggedFirstBuffer_ = false;
    FFTSpectrum fft_{bandCount};

    mutable std::mutex meterLock_;
    Spectrum spectrumBuffer_{};

    std::mutex chunkLock_;
    std::shared_ptr<const ChunkCallback> onAudioChunk_;
    /// One thread: chunks reach the callback one at a time, in order.
    QThreadPool chunkQueue_;
};

} // namespace vesk
