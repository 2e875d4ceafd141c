#pragma once

#include <cstdint>
#include <span>
#include <vector>

struct kiss_fftr_state;

namespace vesk {

/// The level meter of dictation: 16 kHz samples in, a few band levels between 0 and 1 out,
/// from about 94 Hz to 6.9 kHz on a logarithmic scale. Frames of 512 samples (32 ms, no
/// overlap, spanning buffers) go through a Hann window and a real FFT; each band's
/// root-mean-square magnitude is divided by a running peak (at least 1.0, falling by 0.853 per
/// frame) and raised to the power 0.43. One thread feeds it; nothing is allocated per frame.
class FFTSpectrum {
public:
    static constexpr int frameSize = 512;
    static constexpr int binCount = frameSize / 2;
    static constexpr float gamma = 0.43f;
    static constexpr float peakDecay = 0.853f;
    static constexpr float minPeak = 1.0f;

    explicit FFTSpectrum(int bandCount);
    ~FFTSpectrum();
    FFTSpectrum(const FFTSpectrum &) = delete;
    FFTSpectrum &operator=(const FFTSpectrum &) = delete;

    /// Back to the start of a recording: no samples collected, the peak at its floor, the bands
    /// at zero.
    void reset();

    /// Collects the samples into frames and analyses every frame that completes; true when at
    /// least one did, so that bands() changed.
    bool feed(std::span<const std::int16_t> samples);

    /// The band levels after the last complete frame, each 0…1.
    const std::vector<float> &bands() const { return bands_; }
    /// The FFT bins where each band begins, and where the last one ends.
    const std::vector<int> &bandEdges() const { return bandEdges_; }
    float peak() const { return peak_; }

private:
    void compute();

    int bandCount_;
    /// Absent when the FFT could not be set up: the meter then stays at zero.
    kiss_fftr_state *fft_ = nullptr;
    std::vector<float> window_;
    std::vector<float> accum_;
    std::vector<float> windowed_;
    std::vector<float> spectrum_;   // complex bins 0…256, interleaved
    std::vector<float> magnitudes_;
    std::vector<float> scratch_;
    std::vector<float> bands_;
    std::vector<int> bandEdges_;
    int accumCount_ = 0;
    float peak_ = minPeak;
};

} // namespace vesk
