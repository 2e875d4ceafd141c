/*
 * Turns two capture streams into one mono file. Each buffer is converted first; microphone samples
 * then wait in a queue, and a system buffer takes its share of them, mixes and writes. When no
 * system buffers come, the microphone side empties the queue into the file itself. mixLock_ is the
 * outer lock, with micLock_ or fileLock_ taken briefly inside it, and conversions run before it is
 * taken. Until begin() has supplied a file, buffers are processed but not written.
 */
#include "Recording/RecordingMixer.h"

#include <algorithm>
#include <limits>

#include "Platform/Media/MediaError.h"
#include "Recording/AudioLevel.h"

namespace vesk {

RecordingMixer::RecordingMixer(Listener listener, std::shared_ptr<spdlog::logger> log)
    : listener_(std::move(listener)), log_(std::move(log))
{
}

void RecordingMixer::begin(std::unique_ptr<media::AudioFileWriter> file, std::unique_ptr<EchoCanceller> echoCanceller)
{
    clearMicQueue();
    micEverFired_ = false;
    systemEverFired_ = false;
    loggedFirstMicBuffer_ = false;
    loggedFirstSystemBuffer_ = false;
    {
        std::lock_guard mix(mixLock_);
        echoCanceller_ = std::move(echoCanceller);
        // A recording starts as if the system audio had stalled, so its first system buffer lines
        // up with the newest microphone samples, and closing before any system audio came still
        // writes the queue.
        systemStalled_ = true;
    }
    std::lock_guard lock(fileLock_);
    file_ = std::move(file);
    writeFailed_ = false;
}

std::optional<std::string> RecordingMixer::closeFile()
{
    {
        // While the microphone paces the file, what it queued is its last stretch; while the
        // system audio flows, the queue is only what is still in flight to meet it.
        std::lock_guard mix(mixLock_);
        if (systemStalled_)
            writeMicrophoneAlone(std::numeric_limits<std::size_t>::max());
    }
    std::unique_ptr<media::AudioFileWriter> file;
    {
        std::lock_guard lock(fileLock_);
        // Taken out under the lock but closed outside it, so a capture thread is not held up while
        // the file is finished; write() finds no file and returns. A second call finds none either
        // and reports no failure.
        file = std::move(file_);
    }
    if (!file)
        return std::nullopt;
    try {
        file->close();
    } catch (const media::MediaError &error) {
        return std::string(error.what());
    }
    return std::nullopt;
}

void RecordingMixer::dropConverters()
{
    std::lock_guard lock(converterLock_);
    micConverter_.reset();
    systemConverter_.reset();
}

void RecordingMixer::clearMicQueue()
{
    std::lock_guard lock(micLock_);
    micQueue_.clear();
}

void RecordingMixer::restartMicrophone()
{
    {
        std::lock_guard lock(converterLock_);
        // convert() replaces a converter only when the format changes, so a new microphone with
        // the old one's format would otherwise continue in the old converter.
        micConverter_.reset();
    }
    loggedFirstMicBuffer_ = false;
}

std::size_t RecordingMixer::queuedMicSamples() const
{
    std::lock_guard lock(micLock_);
    return micQueue_.size();
}

void RecordingMixer::logFirstBuffer(const char *stream, const platform::AudioPcmBuffer &buffer)
{
    // Capture buffers always hold 32-bit float samples: common format 1.
    log_->info("first {} buffer: sampleRate={} channels={} commonFormat=1 interleaved={} frameLength={}", stream,
               buffer.format.sampleRate, buffer.format.channelCount, buffer.format.interleaved, buffer.frameLength);
}

std::optional<std::vector<float>> RecordingMixer::convert(const platform::AudioPcmBuffer &buffer, ConverterSlot &slot)
{
    // Refuses buffers that hold less than they claim: 480 stereo frames need 960 samples. The copy
    // and the conversion below rely on this.
    if (buffer.frameLength == 0 || buffer.samples.size() < std::size_t(buffer.frameLength) * buffer.format.channelCount)
        return std::nullopt;
    // Already in the mix format: nothing to convert.
    if (buffer.format.sampleRate == sampleRate && buffer.format.channelCount == 1)
        return std::vector<float>(buffer.samples.begin(), buffer.samples.begin() + buffer.frameLength);

    ConverterSlot converter;
    {
        std::lock_guard lock(converterLock_);
        // A failed construction leaves the slot empty, so the next buffer of that stream tries
        // again.
        if (!slot || !(slot->inputFormat() == buffer.format)) {
            try {
                slot = std::make_shared<media::SampleConverter>(buffer.format, sampleRate);
            } catch (const media::MediaError &) {
                slot.reset();
            }
        }
        converter = slot;   // a conversion keeps its converter even when it is dropped meanwhile
    }
    if (!converter)
        return std::nullopt;
    try {
        return converter->convert(buffer);
    } catch (const media::MediaError &) {
        return std::nullopt;
    }
}

void RecordingMixer::processMic(const platform::AudioPcmBuffer &buffer)
{
    // exchange() returns the previous value, so one buffer is logged until begin() or
    // restartMicrophone() clears the flag.
    if (!loggedFirstMicBuffer_.exchange(true))
        logFirstBuffer("mic", buffer);
    // Set before the conversion, so a buffer that cannot be converted still counts as a sign of
    // life. The level too is taken from the raw buffer, before any gain.
    micEverFired_ = true;
    if (listener_.micLevel)
        listener_.micLevel(audioLevel(buffer));

    const auto converted = convert(buffer, micConverter_);
    if (!converted || converted->empty())
        return;
    bool stalled = false;
    {
        std::lock_guard lock(micLock_);
        micQueue_.insert(micQueue_.end(), converted->begin(), converted->end());
        // Strictly more: 24000 queued samples still wait, 24001 are written. micLock_ is released
        // before mixLock_ is tried, because the other paths take the two in the opposite order.
        stalled = micQueue_.size() > stallLimit;
    }
    // The system side is not taking the microphone audio: write it here. When the system
    // path holds the mix it is flowing, and this buffer waits for it.
    if (stalled) {
        std::unique_lock mix(mixLock_, std::try_to_lock);
        if (mix.owns_lock())
            writeMicrophoneAlone(std::numeric_limits<std::size_t>::max());
    }
}

void RecordingMixer::writeMicrophoneAlone(std::size_t count)
{
    {
        std::lock_guard lock(micLock_);
        count = std::min(count, micQueue_.size());
        micBlock_.assign(micQueue_.begin(), micQueue_.begin() + std::ptrdiff_t(count));
        micQueue_.erase(micQueue_.begin(), micQueue_.begin() + std::ptrdiff_t(count));
    }
    // Leaves before the stall is noted: an empty queue has written nothing the next system buffer
    // would have to line up with.
    if (count == 0)
        return;
    systemStalled_ = true;
    silence_.assign(count, 0.0f);
    if (echoCanceller_)
        echoCanceller_->cancelEcho(micBlock_.data(), silence_.data(), int(count));
    mixed_.resize(count);
    // Read once, so that a gain changed meanwhile takes effect from the next block and not in the
    // middle of this one.
    const float micGain = micGain_;
    const float systemGain = systemGain_;
    for (std::size_t i = 0; i < count; ++i)
        mixed_[i] = mixSample(0.0f, systemGain, micBlock_[i], micGain);
    write(mixed_);
}

void RecordingMixer::processSystem(const platform::AudioPcmBuffer &buffer)
{
    if (!loggedFirstSystemBuffer_.exchange(true))
        logFirstBuffer("system", buffer);
    systemEverFired_ = true;
    if (listener_.systemLevel)
        listener_.systemLevel(audioLevel(buffer));

    const auto system = convert(buffer, systemConverter_);
    if (!system || system->empty())
        return;
    const std::size_t n = system->size();

    // After a stretch without system audio this buffer meets the newest queued microphone
    // samples (both streams are "now"); the older ones go first, against silence.
    std::lock_guard mix(mixLock_);
    std::size_t lead = 0;
    {
        std::lock_guard lock(micLock_);
        if (systemStalled_) {
            systemStalled_ = false;
            // With 24000 samples queued and a buffer of 480, lead is 23520: those go against
            // silence and the newest 480 meet the buffer. With 300 queued lead is 0. While the
            // system audio flows lead stays 0, and samples beyond n remain queued.
            lead = micQueue_.size() > n ? micQueue_.size() - n : 0;
        }
        const std::size_t k = std::min(micQueue_.size(), lead + n);
        micBlock_.assign(micQueue_.begin(), micQueue_.begin() + std::ptrdiff_t(k));
        micQueue_.erase(micQueue_.begin(), micQueue_.begin() + std::ptrdiff_t(k));
    }
    // Pads only when the queue ran short, which implies lead is 0: 300 samples for a buffer of 480
    // get 180 zeros at the end.
    micBlock_.resize(lead + n, 0.0f);

    mixed_.resize(lead + n);
    const float micGain = micGain_;
    const float systemGain = systemGain_;
    if (lead > 0) {
        silence_.assign(lead, 0.0f);
        if (echoCanceller_)
            echoCanceller_->cancelEcho(micBlock_.data(), silence_.data(), int(lead));
        for (std::size_t i = 0; i < lead; ++i)
            mixed_[i] = mixSample(0.0f, systemGain, micBlock_[i], micGain);
    }
    float *microphone = micBlock_.data() + lead;
    // Runs after the lead has gone through, so the canceller meets the microphone samples in the
    // order they have in the file.
    if (echoCanceller_)
        echoCanceller_->cancelEcho(microphone, system->data(), int(n));
    for (std::size_t i = 0; i < n; ++i)
        mixed_[lead + i] = mixSample((*system)[i], systemGain, microphone[i], micGain);
    write(mixed_);
}

void RecordingMixer::write(const std::vector<float> &samples)
{
    std::string failure;
    {
        std::lock_guard lock(fileLock_);
        if (writeFailed_ || !file_)
            return;
        try {
            file_->write(samples.data(), samples.size());
            // Leaving here means the lines after the block are reached only by the first failure;
            // later buffers stop at the check above.
            return;
        } catch (const media::MediaError &error) {
            writeFailed_ = true;
            failure = error.what();
        }
    }
    log_->error("file write failed: {}", failure);
    // fileLock_ is free by now, but the caller still holds mixLock_, so the listener must not call
    // begin() or closeFile() itself: both take that lock.
    if (listener_.writeFailed)
        listener_.writeFailed(failure);
}

} // namespace vesk
