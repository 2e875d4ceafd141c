#include "Transcription/SpeechFeatures.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

#include <kiss_fftr.h>

#include "Transcription/EverySoOften.h"

namespace vesk {

namespace {

constexpr int fftSize = 512;
constexpr int bins = fftSize / 2 + 1;
constexpr float lowestHz = 60;
constexpr float highestHz = 7600;
/// The pitches looked for, as lags of the frame's autocorrelation in samples: 500 Hz down to 70 Hz.
constexpr int shortestLag = SpeechFeatures::sampleRate / 500;
constexpr int longestLag = SpeechFeatures::sampleRate / 70;
/// A frame whose autocorrelation, at its best lag, holds at least this share of the frame's
/// power is voiced.
constexpr float voicedCorrelation = 0.4f;

/// A sample as the analysis takes it: not a number counts as silence, and anything beyond
/// a million times full scale (an infinity too) as that, so that every level and cepstrum is
/// a finite number whatever the samples hold.
float usable(float sample)
{
    constexpr float bound = 1e6f;
    return std::isnan(sample) ? 0.0f : std::clamp(sample, -bound, bound);
}

float hzToMel(float hz) { return 2595.0f * std::log10(1.0f + hz / 700.0f); }
float melToHz(float mel) { return 700.0f * (std::pow(10.0f, mel / 2595.0f) - 1.0f); }

/// Triangular mel filters, each kept as its first bin and its weights.
struct MelFilter {
    int firstBin = 0;
    std::vector<float> weights;
};

/// The fixed tables of the analysis, made once.
struct Tables {
    std::array<float, SpeechFeatures::frameLength> window{};
    std::vector<MelFilter> filters;
    /// DCT-II rows 1..coefficients over the mel bands.
    std::vector<float> dct;
    /// The inverse of the window's own autocorrelation, by lag (circular over the transform's
    /// length, as the frame's is measured): the frame's is weighed by it so that the window's
    /// taper does not favour the short lags.
    std::array<float, fftSize> windowCorrelationInverse{};

    Tables()
    {
        for (int i = 0; i < SpeechFeatures::frameLength; ++i)
            window[i] = 0.54f - 0.46f * std::cos(2.0f * float(M_PI) * float(i) / (SpeechFeatures::frameLength - 1));

        const float lowMel = hzToMel(lowestHz);
        const float highMel = hzToMel(highestHz);
        std::vector<float> edges(SpeechFeatures::melBands + 2);
        for (std::size_t i = 0; i < edges.size(); ++i)
            edges[i] = melToHz(lowMel + (highMel - lowMel) * float(i) / float(edges.size() - 1)) * fftSize
                     / SpeechFeatures::sampleRate;
        for (int band = 0; band < SpeechFeatures::melBands; ++band) {
            const float left = edges[band], centre = edges[band + 1], right = edges[band + 2];
            MelFilter filter;
            filter.firstBin = int(std::ceil(left));
            for (int bin = filter.firstBin; bin <= int(std::floor(right)) && bin < bins; ++bin) {
                const float x = float(bin);
                filter.weights.push_back(x <= centre ? (x - left) / std::max(centre - left, 1e-6f)
                                                     : (right - x) / std::max(right - centre, 1e-6f));
            }
            filters.push_back(std::move(filter));
        }

        dct.resize(std::size_t(SpeechFeatures::coefficients) * SpeechFeatures::melBands);
        for (int k = 0; k < SpeechFeatures::coefficients; ++k)
            for (int n = 0; n < SpeechFeatures::melBands; ++n)
                dct[std::size_t(k) * SpeechFeatures::melBands + n] =
                    std::cos(float(M_PI) * float(k + 1) * (float(n) + 0.5f) / SpeechFeatures::melBands);

        for (int lag = 0; lag < fftSize; ++lag) {
            double sum = 0;
            for (int i = 0; i < SpeechFeatures::frameLength; ++i)
                if (const int j = (i + lag) % fftSize; j < SpeechFeatures::frameLength)
                    sum += double(window[i]) * window[j];
            windowCorrelationInverse[lag] = sum > 0 ? float(1 / sum) : 0.0f;
        }
    }
};

const Tables &tables()
{
    static const Tables instance;
    return instance;
}

struct FftFreer {
    void operator()(kiss_fftr_cfg cfg) const { kiss_fftr_free(cfg); }
};

} // namespace

struct SpeechFeatures::Analyzer::Buffers {
    std::unique_ptr<kiss_fftr_state, FftFreer> fft{kiss_fftr_alloc(fftSize, 0, nullptr, nullptr)};
    std::unique_ptr<kiss_fftr_state, FftFreer> inverse{kiss_fftr_alloc(fftSize, 1, nullptr, nullptr)};
    std::array<float, fftSize> input{};
    std::array<kiss_fft_cpx, bins> spectrum{};
    std::array<float, bins> power{};
    std::array<float, fftSize> correlation{};
    std::array<float, melBands> mel{};
};

namespace {

/// The frame's pitch in Hz from the autocorrelation of its power spectrum: the sample rate
/// over the lag at which the frame best repeats itself; 0 when it does not repeat (unvoiced).
float framePitch(kiss_fftr_cfg inverse, const std::array<float, bins> &power, std::array<kiss_fft_cpx, bins> &spectrum,
                 std::array<float, fftSize> &correlation)
{
    for (int bin = 0; bin < bins; ++bin)
        spectrum[bin] = {power[bin], 0};
    kiss_fftri(inverse, spectrum.data(), correlation.data());
    if (!(correlation[0] > 0))
        return 0;
    const auto &weight = tables().windowCorrelationInverse;
    const auto at = [&](int lag) { return correlation[lag] * weight[lag]; };
    float best = 0;
    for (int lag = shortestLag; lag <= longestLag; ++lag)
        best = std::max(best, at(lag));
    if (best < voicedCorrelation * at(0))
        return 0;
    // Of the peaks, the first that comes close to the best: a voice repeats at two and three
    // periods too, nearly as well.
    for (int lag = shortestLag; lag <= longestLag; ++lag)
        if (at(lag) >= at(lag - 1) && at(lag) >= at(lag + 1) && at(lag) >= 0.85f * best)
            return float(SpeechFeatures::sampleRate) / float(lag);
    return 0;
}

} // namespace

SpeechFeatures::Analyzer::Analyzer() : buffers_(std::make_unique<Buffers>()) {}
SpeechFeatures::Analyzer::~Analyzer() = default;

void SpeechFeatures::Analyzer::melEnergies(const float *frame, float *mel)
{
    const Tables &t = tables();
    Buffers &b = *buffers_;
    for (int i = 0; i < frameLength; ++i)
        b.input[i] = usable(frame[i]) * t.window[i];
    kiss_fftr(b.fft.get(), b.input.data(), b.spectrum.data());
    for (int bin = 0; bin < bins; ++bin)
        b.power[bin] = b.spectrum[bin].r * b.spectrum[bin].r + b.spectrum[bin].i * b.spectrum[bin].i;
    for (int band = 0; band < melBands; ++band) {
        const MelFilter &filter = t.filters[band];
        float energy = 0;
        for (std::size_t j = 0; j < filter.weights.size(); ++j)
            energy += filter.weights[j] * b.power[filter.firstBin + int(j)];
        mel[band] = std::log(energy + 1e-10f);
    }
}

float SpeechFeatures::Analyzer::pitch()
{
    Buffers &b = *buffers_;
    return framePitch(b.inverse.get(), b.power, b.spectrum, b.correlation);
}

void SpeechFeatures::Analyzer::cepstrum(const float *frame, float *cepstrum)
{
    melEnergies(frame, buffers_->mel.data());
    const Tables &t = tables();
    for (int k = 0; k < coefficients; ++k) {
        const float *row = t.dct.data() + std::size_t(k) * melBands;
        float sum = 0;
        for (int n = 0; n < melBands; ++n)
            sum += row[n] * buffers_->mel[n];
        cepstrum[k] = sum;
    }
}

std::vector<float> SpeechFeatures::melEnergies(const float *frame)
{
    std::vector<float> mel(melBands);
    Analyzer().melEnergies(frame, mel.data());
    return mel;
}

std::vector<float> SpeechFeatures::frameLevels(const std::vector<float> &samples, const std::function<void()> &checkpoint)
{
    std::vector<float> levels(frameCount(samples.size()));
    EverySoOften pauseHere(checkpoint, 6000);
    for (std::size_t frame = 0; frame < levels.size(); ++frame, pauseHere.step()) {
        const float *x = samples.data() + frame * frameShift;
        double power = 0;
        for (int i = 0; i < frameLength; ++i)
            power += double(usable(x[i])) * usable(x[i]);
        const double mean = power / frameLength;
        levels[frame] = mean > 1e-12 ? float(10.0 * std::log10(mean)) : -120.0f;
    }
    return levels;
}

std::vector<FrameRange> detectSpeech(const std::vector<float> &levelsDb, std::size_t minimumPause,
                                     std::size_t minimumSpeech)
{
    if (levelsDb.empty())
        return {};
    std::vector<float> sorted = levelsDb;
    const auto at = [&](double fraction) {
        auto nth = sorted.begin() + std::ptrdiff_t(fraction * double(sorted.size() - 1));
        std::nth_element(sorted.begin(), nth, sorted.end());
        return *nth;
    };
    // The loudest frames and the background, by percentiles so that a click or a dropout
    // does not decide them.
    const float loud = at(0.98);
    const float quiet = at(0.05);
    // A steady sound without quieter moments has no background to measure against.
    const float threshold = quiet + 10.0f < loud ? std::max(loud - 40.0f, quiet + 10.0f) : loud - 40.0f;
    if (loud < -100.0f)
        return {};

    std::vector<FrameRange> runs;
    for (std::size_t i = 0; i < levelsDb.size();) {
        if (levelsDb[i] < threshold) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < levelsDb.size() && levelsDb[end] >= threshold)
            ++end;
        if (!runs.empty() && i - runs.back().end < minimumPause)
            runs.back().end = end;
        else
            runs.push_back({i, end});
        i = end;
    }
    std::erase_if(runs, [&](const FrameRange &run) { return run.length() < minimumSpeech; });
    return runs;
}

} // namespace vesk
