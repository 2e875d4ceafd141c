/*
 * Queues microphone and reference samples, passes them to the echo processor in whole 10 ms frames
 * and fills each call's block from the processed queue. Samples short of a frame wait for the next
 * call.
 */
#include "Recording/EchoCanceller.h"

#include <algorithm>

#include "Recording/WebRtcEchoProcessor.h"

namespace vesk {

EchoCanceller::EchoCanceller(int sampleRate) : EchoCanceller(sampleRate, WebRtcEchoProcessor::create(sampleRate))
{
}

EchoCanceller::EchoCanceller(int sampleRate, std::unique_ptr<EchoProcessor> processor)
    : processor_(std::move(processor)), frameSize_(sampleRate / 100)
{
    // A rate below 100 gives a frame of 0 samples, with which the loop in cancelEcho() would never
    // advance; without a processor that method returns early.
    if (frameSize_ < 1)
        processor_.reset();
    block_.assign(static_cast<std::size_t>(std::max(frameSize_, 0)), 0.0f);
}

void EchoCanceller::cancelEcho(float *capture, const float *reference, int count)
{
    if (count <= 0 || !processor_)
        return;
    const auto n = static_cast<std::size_t>(count);
    const auto frame = static_cast<std::size_t>(frameSize_);
    refFifo_.insert(refFifo_.end(), reference, reference + n);
    capFifo_.insert(capFifo_.end(), capture, capture + n);

    std::size_t done = 0;
    while (refFifo_.size() - done >= frame && capFifo_.size() - done >= frame) {
        // The reference goes first, so the processor knows the echo's source before it cleans the
        // matching microphone frame.
        processor_->processRender(refFifo_.data() + done);
        processor_->processCapture(capFifo_.data() + done, block_.data());
        outFifo_.insert(outFifo_.end(), block_.begin(), block_.end());
        done += frame;
    }
    refFifo_.erase(refFifo_.begin(), refFifo_.begin() + static_cast<std::ptrdiff_t>(done));
    capFifo_.erase(capFifo_.begin(), capFifo_.begin() + static_cast<std::ptrdiff_t>(done));

    if (outFifo_.size() >= n) {
        std::copy_n(outFifo_.begin(), n, capture);
        outFifo_.erase(outFifo_.begin(), outFifo_.begin() + static_cast<std::ptrdiff_t>(n));
    } else {
        // At 48000 Hz a first call with 500 samples completes one frame of 480, so 20 zeros
        // precede it.
        const std::size_t missing = n - outFifo_.size();
        std::fill_n(capture, missing, 0.0f);
        std::copy(outFifo_.begin(), outFifo_.end(), capture + missing);
        outFifo_.clear();
    }
}

} // namespace vesk
