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
/// their gains, clamps to [-1, 1] and appends the result to the file.
///
/// Pacing: while system audio flows it is the clock, and the file grows by exactly the
/// converted system-audio frames. No microphone audio is ever dropped while the file is
/// open: when the queue holds more than stallLimit (system audio stalled, not started yet,
/// or between output devices), the microphone path writes the queue itself against silence
/// for the system side, so the file goes on at the microphone's pace. The first system
/// buffer after such a stretch meets the newest queued microphone samples, and the older
/// ones go first against silence, so the two streams line up again within one buffer of
/// each other. Closing the file during such a stretch writes what is still queued.
///
/// processMic() runs on the microphone's capture thread, processSystem() on the system
/// capture's thread; the rest is called while the matching capture does not run, except
/// closeFile() and dropConverters(), which may be called at any time. Levels and a failed
/// write are reported through the callbacks, on the capture's thread.
class RecordingMixer {
public:
    static constexpr int sampleRate = 48000;
    /// Microphone samples queued beyond this mean the system audio has stalled (0.5 s):
    /// long enough that a capture thread held up on a busy machine is not taken for a stall.
    static constexpr std::size_t stallLimit = 24000;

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
    /// Closes the file and returns once it is finished, after writing what the microphone
    /// queued while it paced the file; later buffers write nothing. The description of a
    /// failure to finish it, if any.
    std::optional<std::string> closeFile();
    /// Forgets both converters; the next buffer of each stream makes a new one.
    void dropConverters();
    void clearMicQueue();
    /// A new microphone: its converter goes and its first buffer is logged; what the old
    /// one queued stays ahead of it in the queue.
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
    /// Writes the oldest `count` queued microphone samples against silence. Holds mixLock_.
    void writeMicrophoneAlone(std::size_t count);
    void write(const std::vector<float> &samples);

    Listener listener_;
    std::shared_ptr<spdlog::logger> log_;

    /// Taken before micLock_ by whatever takes samples out of the queue to write them, so
    /// that writes from both capture threads reach the file in the order of the queue.
    std::mutex mixLock_;
    mutable std::mutex micLock_;
    std::vector<float> micQueue_;
    bool systemStalled_ = true;   // guarded by mixLock_: the next system buffer realigns

    std::mutex fileLock_;
    std::unique_ptr<media::AudioFileWriter> file_;
    bool writeFailed_ = false;

    std::mutex converterLock_;   // guards the two slots, not the conversions
    ConverterSlot micConverter_;
    ConverterSlot systemConverter_;

    // Guarded by mixLock_.
    std::unique_ptr<EchoCanceller> echoCanceller_;
    std::vector<float> micBlock_;
    std::vector<float> silence_;
    std::vector<float> mixed_;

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
