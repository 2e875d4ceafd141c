/*
 * Turns a stream of samples into band levels. feed() fills accum_ and calls compute() at each full
 * frame, which windows the samples, transforms them, averages the bins of each band and scales the
 * result by a running peak. accumCount_ and peak_ carry over between calls, so levels depend on
 * what came before until reset().
 */
#include "Dictation/FFTSpectrum.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <kiss_fftr.h>

namespace vesk {
namespace {

// compute() hands spectrum_ to the FFT as an array of complex bins, which works only with this
// layout.
static_assert(sizeof(kiss_fft_cpx) == 2 * sizeof(float), "complex bins are stored as float pairs");

/// The last bin a band may reach (6875 Hz at 31.25 Hz a bin) and the first (93.75 Hz).
constexpr double lowestBin = 3;
constexpr double highestBin = 220;

} // namespace

// bandCount must be positive, because the edges divide by it. spectrum_ holds 514 floats: a real
// FFT of 512 samples writes 257 bins, one more than compute() reads.
FFTSpectrum::FFTSpectrum(int bandCount)
    : bandCount_(bandCount)
    , fft_(kiss_fftr_alloc(frameSize, 0, nullptr, nullptr))
    , window_(frameSize)
    , accum_(frameSize)
    , windowed_(frameSize)
    , spectrum_(2 * (binCount + 1))
    , magnitudes_(binCount)
    , scratch_(bandCount)
    , bands_(bandCount)
    , bandEdges_(bandCount + 1)
{
    for (int n = 0; n < frameSize; ++n)
        window_[n] = float(0.5 * (1 - std::cos(2 * std::numbers::pi * n / frameSize)));
    for (int i = 0; i <= bandCount; ++i) {
        // Neighbouring edges keep a constant ratio before rounding, about 1.54 for ten bands: 3,
        // 4.61, 7.08 become 3, 5, 7.
        const double edge = std::round(lowestBin * std::pow(highestBin / lowestBin, double(i) / bandCount));
        bandEdges_[i] = int(std::min(edge, highestBin));
    }
}

FFTSpectrum::~FFTSpectrum()
{
    kiss_fftr_free(fft_);
}

void FFTSpectrum::reset()
{
    // accum_ needs no clearing, since a whole frame overwrites it before compute() reads it again.
    accumCount_ = 0;
    peak_ = minPeak;
    std::fill(bands_.begin(), bands_.end(), 0.0f);
}

bool FFTSpectrum::feed(std::span<const std::int16_t> samples)
{
    bool completed = false;
    for (const std::int16_t sample : samples) {
        accum_[accumCount_++] = float(sample) / 32768.0f;
        if (accumCount_ == frameSize) {
            compute();
            accumCount_ = 0;
            completed = true;
        }
    }
    return completed;
}

void FFTSpectrum::compute()
{
    if (!fft_)
        return;
    for (int n = 0; n < frameSize; ++n)
        windowed_[n] = accum_[n] * window_[n];
    auto *bins = reinterpret_cast<kiss_fft_cpx *>(spectrum_.data());
    kiss_fftr(fft_, windowed_.data(), bins);
    // Twice the plain transform, squared: the scale the peak's floor of 1.0 is meant for.
    for (int k = 0; k < binCount; ++k)
        magnitudes_[k] = 4 * (bins[k].r * bins[k].r + bins[k].i * bins[k].i);

    float loudest = 0;
    for (int i = 0; i < bandCount_; ++i) {
        const int lo = bandEdges_[i];
        // With many bands two rounded edges can coincide. The band then still takes one bin, which
        // also keeps the division below from being by zero.
        const int hi = std::max(bandEdges_[i + 1], lo + 1);
        float sum = 0;
        for (int k = lo; k < hi; ++k)
            sum += magnitudes_[k];
        scratch_[i] = std::sqrt(sum / float(hi - lo));
        loudest = std::max(loudest, scratch_[i]);
    }
    // The peak rises at once and falls slowly: after 20, a silent frame leaves 17.06. The levels
    // need a second loop because they depend on the loudest band of the frame.
    peak_ = std::max(minPeak, std::max(loudest, peak_ * peakDecay));
    for (int i = 0; i < bandCount_; ++i)
        bands_[i] = std::pow(std::min(scratch_[i] / peak_, 1.0f), gamma);
}

} // namespace vesk
