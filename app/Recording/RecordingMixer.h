#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <spdlog/logger.h>

#include "Platform/AudioPcmBuffer.h"
#include "Platform/Media/AudioFileWriter.h"
#include "Platform/Media/SampleConverter.h"
#include "Recording/EchoCanceller.h"

namespace vesk {

/// The per-buffer work of a meeting recording. Microphone buffers are converted to 48 kHz
/// mono and wait in a queue; every system-audio buffer, converted the same way, takes as
/// many queued microphone samples as it has frames (silence where the queue runs short),
/// runs the echo canceller over them with the system audio as reference, mixes both with
/// their gains, clamps to [-1, 1] and appends the result to the file. The system audio is
/// the clock: the file grows by exactly the converted system-audio frames.
///
/// Until the first system-audio buffer arrives the microphone queue keeps up to ten seconds,
/// and that first buffer writes the microphone audio that came before it ahead of the mix,
/// so a system stream that starts late loses no microphone audio. From then on the queue is
/// trimmed to its newest half second whenever it holds more than one second.
///
/// processMic() runs on the microphone's capture thread, processSystem() on the system
/// capture's thread; the rest is called while the matching capture does not run, except
/// closeFile() and dropConverters(), which may be called at any time. Levels and a failed
/// write are reported through the callbacks, on the capture's thread.
class RecordingMixer {
public:
    static constexpr int sampleRate = 48000;
    /// Queue limits in samples while system audio flows: trimmed above one second to the newest half.
    static constexpr std::size_t queueLimit = 48000;
    static constexpr std::size_t queueKeep = 24000;
    /// Queue limits before the first system-audio buffer.
    static constexpr std::size_t leadLimit = 480000;
    static constexpr std::size_t leadKeep = 240000;

    struct Listener {
        std::function<void(float level)> micLevel;
        std::function<void(float level)> systemLevel;
        /// The first failed write of a recording, with its description.
        std::function<void(const std::string &description)> writeFailed;
    };

    RecordingMixer(Listener listener, std::shared_ptr<spdlog::logger> log);

    /// Starts a recording into `file`, with or without echo cancellation: empties the queue
    /// and resets the per-recording flags. No capture may run.
    void begin(std::unique_ptr<media::AudioFileWriter> file, std::unique_ptr<EchoCanceller> echoCanceller);
    /// Closes the file and returns once it is finished; later system audio writes nothing.
    /// The description of a failure to finish it, if any.
    std::optional<std::string> closeFile();
    /// Forgets both converters; the next buffer of each stream makes a new one.
    void dropConverters();
    void clearMicQueue();
    /// A new microphone: its converter goes, the queue empties, its first buffer is logged.
    void restartMicrophone();

    void processMic(const platform::AudioPcmBuffer &buffer);
    void processSystem(const platform::AudioPcmBuffer &buffer);

    void setMicGain(float gain) { micGain_ = gain; }
    void setSystemGain(float gain) { systemGain_ = gain; }
    bool micEverFired() const { return micEverFired_; }
    bool systemEverFired() const { return systemEverFired_; }
    std::size_t queuedMicSamples() const;

private:
    using ConverterSlot = std::shared_ptr<media::SampleConverter>;
    /// The buffer in the mix format, or nothing when it cannot be converted.
    std::optional<std::vector<float>> convert(const platform::AudioPcmBuffer &buffer, ConverterSlot &slot);
    void logFirstBuffer(const char *stream, const platform::AudioPcmBuffer &buffer);
    void write(const std::vector<float> &samples);

    Listener listener_;
    std::shared_ptr<spdlog::logger> log_;

    mutable std::mutex micLock_;
    std::vector<float> micQueue_;
    std::atomic<bool> systemStarted_ = false;

    std::mutex fileLock_;
    std::unique_ptr<media::AudioFileWriter> file_;
    bool writeFailed_ = false;

    std::mutex converterLock_;   // guards the two slots, not the conversions
    ConverterSlot micConverter_;
    ConverterSlot systemConverter_;

    std::unique_ptr<EchoCanceller> echoCanceller_;   // used on the system thread only
    std::vector<float> micBlock_;                    // system thread only
    std::vector<float> mixed_;                       // system thread only

    std::atomic<float> micGain_ = 5.0f;
    std::atomic<float> systemGain_ = 1.0f;
    std::atomic<bool> micEverFired_ = false;
    std::atomic<bool> systemEverFired_ = false;
    std::atomic<bool> loggedFirstMicBuffer_ = false;
    std::atomic<bool> loggedFirstSystemBuffer_ = false;
};

/// One mixed sample: system × systemGain + microphone × micGain, clamped to [-1, 1].
inline float mixSample(float system, float systemGain, float microphone, float micGain)
{
    const float value = system * systemGain + microphone * micGain;
    return value > 1.0f ? 1.0f : (value < -1.0f ? -1.0f : value);
}

} // namespace vesk
