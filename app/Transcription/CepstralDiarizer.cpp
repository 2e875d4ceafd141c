#include "Transcription/CepstralDiarizer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <queue>
#include <tuple>
#include <utility>
#include <stdexcept>

#include "Transcription/EverySoOften.h"
#include "Transcription/SpeakerClustering.h"

namespace vesk {

namespace {

constexpr int C = SpeechFeatures::coefficients;

/// The speech cut into blocks of a few frames, none across a pause, each kept as the sums
/// and the sums of squares of its frames' features: all that the later steps need of the
/// frames, at a small part of their memory.
struct Blocks {
    static constexpr std::size_t dimensions = C;
    std::vector<std::size_t> begin;
    std::vector<std::uint16_t> frames;
    std::vector<float> sums;
    std::vector<float> squares;
    /// The voiced frames of each block and the sum of their pitches, in semitones above 1 Hz.
    std::vector<std::uint16_t> voicedFrames;
    std::vector<float> pitchSums;
    /// The blocks of region r are [firstOfRegion[r], firstOfRegion[r + 1]).
    std::vector<std::size_t> firstOfRegion;
    /// Made in a second pass once the voices are first grouped (see measureScatters): how each
    /// block's scaled features vary together about the block's own mean, as the upper triangle
    /// of their matrix of summed products. Within a block such sums stay within a few hundred,
    /// so half precision keeps them well enough at a quarter of the memory of a double.
    static constexpr std::size_t pairs = std::size_t(dimensions) * (dimensions + 1) / 2;
    std::vector<_Float16> scatters;

    std::size_t count() const { return begin.size(); }
    const float *sum(std::size_t block) const { return sums.data() + block * std::size_t(dimensions); }
    const float *square(std::size_t block) const { return squares.data() + block * std::size_t(dimensions); }
    const _Float16 *scatter(std::size_t block) const { return scatters.data() + block * pairs; }
};

/// Every speech frame's cepstrum, summed block by block.
Blocks measureBlocks(const std::vector<float> &samples, const std::vector<FrameRange> &regions,
                     std::size_t blockFrames, const std::function<void(std::size_t)> &onFrame)
{
    Blocks blocks;
    // Known in advance, so that no list outgrows its room and is copied to a bigger one.
    std::size_t count = 0;
    for (const FrameRange &region : regions)
        count += (region.length() + blockFrames - 1) / blockFrames;
    blocks.begin.reserve(count);
    blocks.frames.reserve(count);
    blocks.sums.reserve(count * Blocks::dimensions);
    blocks.squares.reserve(count * Blocks::dimensions);
    blocks.voicedFrames.reserve(count);
    blocks.pitchSums.reserve(count);
    blocks.firstOfRegion.reserve(regions.size() + 1);
    SpeechFeatures::Analyzer analyzer;
    std::array<float, C> cepstrum{};
    std::array<double, C> sum{}, square{};
    double pitchSum = 0;
    std::size_t voiced = 0;
    for (const FrameRange &region : regions) {
        blocks.firstOfRegion.push_back(blocks.count());
        std::size_t inBlock = 0;
        for (std::size_t frame = region.begin; frame < region.end; ++frame) {
            analyzer.cepstrum(samples.data() + frame * SpeechFeatures::frameShift, cepstrum.data());
            for (int d = 0; d < C; ++d) {
                sum[d] += cepstrum[d];
                square[d] += double(cepstrum[d]) * cepstrum[d];
            }
            if (const float pitch = analyzer.pitch(); pitch > 0) {
                pitchSum += 12 * std::log2(double(pitch));
                ++voiced;
            }
            if (++inBlock == blockFrames || frame + 1 == region.end) {
                blocks.begin.push_back(frame + 1 - inBlock);
                blocks.frames.push_back(std::uint16_t(inBlock));
                blocks.sums.insert(blocks.sums.end(), sum.begin(), sum.end());
                blocks.squares.insert(blocks.squares.end(), square.begin(), square.end());
                blocks.voicedFrames.push_back(std::uint16_t(voiced));
                blocks.pitchSums.push_back(float(pitchSum));
                pitchSum = 0;
                voiced = 0;
                sum.fill(0);
                square.fill(0);
                inBlock = 0;
            }
            onFrame(frame);
        }
    }
    blocks.firstOfRegion.push_back(blocks.count());
    return blocks;
}

/// Each feature's mean and spread over all speech: a voice is told by how far its features
/// lie from the recording's own, in units of their usual spread.
struct Scale {
    std::vector<double> mean;
    std::vector<double> spread;
};

Scale measureScale(const Blocks &blocks)
{
    const std::size_t dims = blocks.dimensions;
    Scale scale{std::vector<double>(dims), std::vector<double>(dims, 1.0)};
    std::vector<double> squares(dims);
    double count = 0;
    for (std::size_t b = 0; b < blocks.count(); ++b) {
        for (std::size_t d = 0; d < dims; ++d) {
            scale.mean[d] += blocks.sum(b)[d];
            squares[d] += blocks.square(b)[d];
        }
        count += blocks.frames[b];
    }
    if (count == 0)
        return scale;
    for (std::size_t d = 0; d < dims; ++d) {
        scale.mean[d] /= count;
        scale.spread[d] = std::sqrt(std::max(1e-6, squares[d] / count - scale.mean[d] * scale.mean[d]));
    }
    return scale;
}

/// A block's sum of scaled features: the sum of (feature - mean) / spread over its frames.
std::array<double, C> scaledSum(const Blocks &blocks, const Scale &scale, std::size_t block)
{
    std::array<double, C> sum{};
    const double frames = blocks.frames[block];
    for (int d = 0; d < C; ++d)
        sum[d] = (blocks.sum(block)[d] - frames * scale.mean[d]) / scale.spread[d];
    return sum;
}

/// Fills in the blocks' scatters: every speech frame's cepstrum is made again, since keeping
/// them all from the first pass would cost far more memory than the blocks.
void measureScatters(const std::vector<float> &samples, Blocks &blocks, const Scale &scale,
                     const std::function<void(std::size_t)> &onFrame)
{
    constexpr double largest = 65504; // the largest half-precision number
    SpeechFeatures::Analyzer analyzer;
    std::array<float, C> cepstrum{};
    std::array<double, C> scaled{};
    std::array<double, C> sum{};
    std::array<double, Blocks::pairs> products{};
    std::array<_Float16, Blocks::pairs> scatter{};
    // Reserved only: the pages are taken as the pass goes, not all at once before it.
    blocks.scatters.reserve(blocks.count() * Blocks::pairs);
    for (std::size_t b = 0; b < blocks.count(); ++b) {
        sum.fill(0);
        products.fill(0);
        const std::size_t first = blocks.begin[b], end = first + blocks.frames[b];
        for (std::size_t frame = first; frame < end; ++frame) {
            analyzer.cepstrum(samples.data() + frame * SpeechFeatures::frameShift, cepstrum.data());
            for (int d = 0; d < C; ++d) {
                scaled[d] = (cepstrum[d] - scale.mean[d]) / scale.spread[d];
                sum[d] += scaled[d];
            }
            for (std::size_t i = 0, k = 0; i < C; ++i)
                for (std::size_t j = i; j < C; ++j)
                    products[k++] += scaled[i] * scaled[j];
            onFrame(frame);
        }
        const double frames = blocks.frames[b];
        for (std::size_t i = 0, k = 0; i < C; ++i)
            for (std::size_t j = i; j < C; ++j, ++k)
                scatter[k] = _Float16(std::clamp(products[k] - sum[i] * sum[j] / frames, -largest, largest));
        blocks.scatters.insert(blocks.scatters.end(), scatter.begin(), scatter.end());
    }
}

/// Some consecutive blocks of one region.
struct Window {
    std::size_t firstBlock = 0;
    std::size_t endBlock = 0;
};

/// The mean and the spread of the scaled features over a window's frames.
std::vector<float> describe(const Blocks &blocks, const Scale &scale, const Window &window)
{
    const std::size_t dims = blocks.dimensions;
    std::vector<double> sum(dims), squares(dims);
    double count = 0;
    for (std::size_t b = window.firstBlock; b < window.endBlock; ++b) {
        for (std::size_t d = 0; d < dims; ++d) {
            sum[d] += blocks.sum(b)[d];
            squares[d] += blocks.square(b)[d];
        }
        count += blocks.frames[b];
    }
    std::vector<float> vector(2 * dims);
    for (std::size_t d = 0; d < dims; ++d) {
        const double mean = sum[d] / count;
        vector[d] = float((mean - scale.mean[d]) / scale.spread[d]);
        vector[dims + d] = float(std::sqrt(std::max(0.0, squares[d] / count - mean * mean)) / scale.spread[d]);
    }
    return vector;
}

float squaredDistance(const std::vector<float> &a, const std::vector<float> &b)
{
    float sum = 0;
    for (std::size_t d = 0; d < a.size(); ++d)
        sum += (a[d] - b[d]) * (a[d] - b[d]);
    return sum;
}

/// Gives the windows of voices heard too little to the nearest voice heard enough.
void absorbStrayVoices(std::vector<int> &labels, const std::vector<std::vector<float>> &vectors,
                       const std::vector<std::size_t> &windowFrames, std::size_t strayFrames)
{
    const int voices = labels.empty() ? 0 : *std::max_element(labels.begin(), labels.end()) + 1;
    const std::size_t dims = vectors.empty() ? 0 : vectors.front().size();
    std::vector<std::size_t> frames(voices);
    std::vector<std::vector<float>> centres(voices, std::vector<float>(dims));
    std::vector<std::size_t> members(voices);
    for (std::size_t i = 0; i < labels.size(); ++i) {
        frames[labels[i]] += windowFrames[i];
        ++members[labels[i]];
        for (std::size_t d = 0; d < dims; ++d)
            centres[labels[i]][d] += vectors[i][d];
    }
    std::vector<int> kept;
    for (int voice = 0; voice < voices; ++voice) {
        for (float &value : centres[voice])
            value /= float(members[voice]);
        if (frames[voice] >= strayFrames)
            kept.push_back(voice);
    }
    if (kept.empty())
        kept.push_back(int(std::max_element(frames.begin(), frames.end()) - frames.begin()));
    for (std::size_t i = 0; i < labels.size(); ++i) {
        if (std::find(kept.begin(), kept.end(), labels[i]) != kept.end())
            continue;
        int nearest = kept.front();
        float best = std::numeric_limits<float>::infinity();
        for (const int voice : kept)
            if (const float d = squaredDistance(vectors[i], centres[voice]); d < best) {
                best = d;
                nearest = voice;
            }
        labels[i] = nearest;
    }
}

/// One block's frames as the voice models take them: how many, their mean scaled features and
/// their scatter about that mean (read once from half precision).
struct BlockFrames {
    double frames = 0;
    std::array<double, C> mean{};
    std::array<double, Blocks::pairs> scatter{};

    BlockFrames(const Blocks &blocks, const Scale &scale, std::size_t block)
        : frames(blocks.frames[block])
        , mean(scaledSum(blocks, scale, block))
    {
        for (double &value : mean)
            value /= frames;
        const _Float16 *stored = blocks.scatter(block);
        for (std::size_t k = 0; k < Blocks::pairs; ++k)
            scatter[k] = double(stored[k]);
    }
};

/// What a Gaussian needs of some frames: how many, the sum of their scaled features and the
/// sums of the features' products (the upper triangle of the matrix).
struct FrameStatistics {
    double frames = 0;
    std::array<double, C> sum{};
    std::array<double, Blocks::pairs> products{};

    void add(const BlockFrames &block)
    {
        const double n = block.frames;
        for (std::size_t i = 0, k = 0; i < C; ++i) {
            sum[i] += n * block.mean[i];
            for (std::size_t j = i; j < C; ++j, ++k)
                products[k] += block.scatter[k] + n * block.mean[i] * block.mean[j];
        }
        frames += n;
    }
    FrameStatistics &operator+=(const FrameStatistics &other)
    {
        frames += other.frames;
        for (std::size_t d = 0; d < C; ++d)
            sum[d] += other.sum[d];
        for (std::size_t k = 0; k < Blocks::pairs; ++k)
            products[k] += other.products[k];
        return *this;
    }
};

/// Added to each variance, so that a voice heard only briefly does not get a model that fits
/// its few frames alone (in units of the recording's spread).
constexpr double smallestVariance = 1e-3;

using Matrix = std::array<double, std::size_t(C) * C>;

/// The covariance of the frames, Cholesky-factored: its lower triangle (row-major) holds L of
/// L·Lᵀ. Gives the logarithm of the covariance's determinant.
double factorCovariance(const FrameStatistics &statistics, Matrix &factor)
{
    const double n = statistics.frames;
    for (std::size_t i = 0, k = 0; i < C; ++i)
        for (std::size_t j = i; j < C; ++j, ++k) {
            const double mean = statistics.sum[i] / n * statistics.sum[j] / n;
            factor[i * C + j] = factor[j * C + i] = statistics.products[k] / n - mean + (i == j ? smallestVariance : 0.0);
        }
    double logDet = 0;
    for (std::size_t j = 0; j < C; ++j) {
        double diagonal = factor[j * C + j];
        for (std::size_t k = 0; k < j; ++k)
            diagonal -= factor[j * C + k] * factor[j * C + k];
        // The ridge keeps the matrix positive definite; this only guards against rounding.
        const double root = std::sqrt(std::max(diagonal, smallestVariance * 1e-3));
        factor[j * C + j] = root;
        logDet += 2 * std::log(root);
        for (std::size_t i = j + 1; i < C; ++i) {
            double value = factor[i * C + j];
            for (std::size_t k = 0; k < j; ++k)
                value -= factor[i * C + k] * factor[j * C + k];
            factor[i * C + j] = value / root;
        }
    }
    return logDet;
}

double logDeterminant(const FrameStatistics &statistics)
{
    Matrix factor;
    return factorCovariance(statistics, factor);
}

/// One voice as a Gaussian with a full covariance over the scaled features of its frames: how
/// the coefficients of a cepstrum vary together tells voices apart that their spreads alone do not.
struct VoiceModel {
    double frames = 0;
    std::array<double, C> mean{};
    /// The inverse of the covariance as weights of the products' upper triangle (the
    /// off-diagonal ones doubled), so that a quadratic form is one pass over it.
    std::array<double, Blocks::pairs> weights{};
    double logDet = 0;

    explicit VoiceModel(const FrameStatistics &statistics)
        : frames(statistics.frames)
    {
        if (frames == 0)
            return;
        for (std::size_t d = 0; d < C; ++d)
            mean[d] = statistics.sum[d] / frames;
        Matrix factor;
        logDet = factorCovariance(statistics, factor);
        // L⁻¹ column by column, then the inverse as (L⁻¹)ᵀ·L⁻¹.
        Matrix inverseFactor{};
        for (std::size_t c = 0; c < C; ++c)
            for (std::size_t i = c; i < C; ++i) {
                double value = i == c ? 1.0 : 0.0;
                for (std::size_t k = c; k < i; ++k)
                    value -= factor[i * C + k] * inverseFactor[k * C + c];
                inverseFactor[i * C + c] = value / factor[i * C + i];
            }
        for (std::size_t i = 0, k = 0; i < C; ++i)
            for (std::size_t j = i; j < C; ++j, ++k) {
                double value = 0;
                for (std::size_t r = j; r < C; ++r)
                    value += inverseFactor[r * C + i] * inverseFactor[r * C + j];
                weights[k] = i == j ? value : 2 * value;
            }
    }

    /// The log-likelihood of a block's frames, but for the constant every voice shares.
    double logLikelihood(const BlockFrames &block) const
    {
        // Σ (x − m)ᵀ P (x − m) over the frames = tr(P · scatter) + n (x̄ − m)ᵀ P (x̄ − m).
        const double n = block.frames;
        std::array<double, C> away{};
        for (std::size_t d = 0; d < C; ++d)
            away[d] = block.mean[d] - mean[d];
        double quadratic = 0;
        for (std::size_t i = 0, k = 0; i < C; ++i)
            for (std::size_t j = i; j < C; ++j, ++k)
                quadratic += weights[k] * (block.scatter[k] + n * away[i] * away[j]);
        return -0.5 * (n * logDet + quadratic);
    }
};

/// Calls the checkpoint every few thousand blocks.
std::vector<FrameStatistics> voiceStatistics(const Blocks &blocks, const Scale &scale,
                                             const std::vector<int> &blockLabels, int speakers,
                                             const std::function<void()> &checkpoint)
{
    std::vector<FrameStatistics> voices(speakers);
    EverySoOften pauseHere(checkpoint, 4096);
    for (std::size_t b = 0; b < blocks.count(); ++b, pauseHere.step())
        voices[blockLabels[b]].add(BlockFrames(blocks, scale, b));
    return voices;
}

/// Each speaker as one Gaussian over the frames of the blocks given to it; the blocks of each
/// region then go to the most likely sequence of speakers, where changing speaker costs
/// `switchCost` (in log-likelihood). Calls the checkpoint every few thousand blocks.
void resegment(const Blocks &blocks, const Scale &scale, std::vector<int> &blockLabels, int speakers,
               double switchCost, const std::function<void()> &checkpoint)
{
    std::vector<VoiceModel> voices;
    for (const FrameStatistics &statistics : voiceStatistics(blocks, scale, blockLabels, speakers, checkpoint))
        voices.emplace_back(statistics);
    std::vector<double> likelihood(speakers);
    const auto measure = [&](std::size_t b) {
        const BlockFrames block(blocks, scale, b);
        for (int s = 0; s < speakers; ++s)
            likelihood[s] = voices[s].frames == 0 ? -std::numeric_limits<double>::infinity()
                                                  : voices[s].logLikelihood(block);
    };
    std::vector<double> score(speakers), next(speakers);
    std::vector<int> back;
    EverySoOften pauseHere(checkpoint, 4096);
    for (std::size_t r = 0; r + 1 < blocks.firstOfRegion.size(); ++r) {
        const std::size_t first = blocks.firstOfRegion[r], end = blocks.firstOfRegion[r + 1];
        if (first == end)
            continue;
        back.assign((end - first) * std::size_t(speakers), 0);
        measure(first);
        score = likelihood;
        for (std::size_t b = first + 1; b < end; ++b, pauseHere.step()) {
            const int best = int(std::max_element(score.begin(), score.end()) - score.begin());
            measure(b);
            for (int s = 0; s < speakers; ++s) {
                const bool stay = score[s] >= score[best] - switchCost;
                back[(b - first) * speakers + s] = stay ? s : best;
                next[s] = (stay ? score[s] : score[best] - switchCost) + likelihood[s];
            }
            std::swap(score, next);
        }
        int s = int(std::max_element(score.begin(), score.end()) - score.begin());
        for (std::size_t b = end; b-- > first; pauseHere.step()) {
            blockLabels[b] = s;
            s = back[(b - first) * speakers + s];
        }
    }
}

/// The penalised likelihood ratio of two voices against one voice of both their frames:
/// how much better (in log-likelihood) a model each tells their frames than one model of
/// both, in units of what the other model's parameters cost by the Bayesian information
/// criterion (half the number of parameters times the log of the number of frames). At 1 the
/// criterion would keep the voices apart; the frames of speech follow each other too closely
/// to count as independent draws, so a real second voice needs more than that. Of more
/// than `evidenceFrames` frames only that many count, as if the two had spoken that long in
/// the same shares: a voice is no Gaussian, and with frames enough a criterion that counts
/// them all tells apart any two stretches of one voice.
double separation(const FrameStatistics &a, const FrameStatistics &b, double evidenceFrames)
{
    FrameStatistics both = a;
    both += b;
    const double frames = both.frames;
    const double counted = std::min(frames, evidenceFrames);
    const double gain = 0.5 * counted / frames
                      * (frames * logDeterminant(both) - a.frames * logDeterminant(a) - b.frames * logDeterminant(b));
    const double parameters = double(C + Blocks::pairs);
    return gain / (0.5 * parameters * std::log(counted));
}

/// For each pair of voices (a, b): how many of a's frames lie in stretches of speech where b
/// speaks too, with no pause between them.
std::vector<std::vector<double>> framesBesideEachOther(const Blocks &blocks, const std::vector<int> &blockLabels,
                                                       int speakers)
{
    std::vector<std::vector<double>> beside(speakers, std::vector<double>(speakers));
    std::vector<double> inRegion(speakers);
    std::vector<int> present;
    for (std::size_t r = 0; r + 1 < blocks.firstOfRegion.size(); ++r) {
        present.clear();
        for (std::size_t b = blocks.firstOfRegion[r]; b < blocks.firstOfRegion[r + 1]; ++b) {
            if (inRegion[blockLabels[b]] == 0)
                present.push_back(blockLabels[b]);
            inRegion[blockLabels[b]] += blocks.frames[b];
        }
        for (const int a : present)
            for (const int b : present)
                if (a != b)
                    beside[a][b] += inRegion[a];
        for (const int a : present)
            inRegion[a] = 0;
    }
    return beside;
}

/// How many turns of at least `shortest` frames each voice speaks: runs of its blocks within
/// one stretch of speech.
std::vector<std::size_t> turnsOfEachVoice(const Blocks &blocks, const std::vector<int> &blockLabels, int speakers,
                                          std::size_t shortest)
{
    std::vector<std::size_t> turns(speakers);
    for (std::size_t r = 0; r + 1 < blocks.firstOfRegion.size(); ++r)
        for (std::size_t b = blocks.firstOfRegion[r]; b < blocks.firstOfRegion[r + 1];) {
            std::size_t end = b, frames = 0;
            for (; end < blocks.firstOfRegion[r + 1] && blockLabels[end] == blockLabels[b]; ++end)
                frames += blocks.frames[end];
            turns[blockLabels[b]] += frames >= shortest;
            b = end;
        }
    return turns;
}

/// Each voice's middle pitch in semitones: the median of its voiced frames (each block's at
/// the block's mean), to a quarter of a semitone; 0 for a voice without voiced frames.
std::vector<double> pitchOfEachVoice(const Blocks &blocks, const std::vector<int> &blockLabels, int speakers)
{
    // 70 Hz to 500 Hz, the pitches the analysis finds, in quarter semitones.
    constexpr double lowest = 73.5, step = 0.25;
    constexpr std::size_t steps = 140;
    std::vector<std::vector<std::size_t>> counts(speakers, std::vector<std::size_t>(steps));
    std::vector<std::size_t> voiced(speakers);
    for (std::size_t b = 0; b < blocks.count(); ++b)
        if (const std::size_t frames = blocks.voicedFrames[b]; frames > 0) {
            const double pitch = blocks.pitchSums[b] / double(frames);
            const auto bin = std::size_t(std::clamp((pitch - lowest) / step, 0.0, double(steps - 1)));
            counts[blockLabels[b]][bin] += frames;
            voiced[blockLabels[b]] += frames;
        }
    std::vector<double> medians(speakers);
    for (int voice = 0; voice < speakers; ++voice) {
        std::size_t below = 0;
        for (std::size_t bin = 0; bin < steps && voiced[voice] > 0; ++bin)
            if ((below += counts[voice][bin]) * 2 >= voiced[voice]) {
                medians[voice] = lowest + step * (double(bin) + 0.5);
                break;
            }
    }
    return medians;
}

/// Numbers the voices that kept any block from 0 in order; gives how many there are.
int dropEmptyVoices(std::vector<int> &blockLabels, int speakers)
{
    std::vector<int> number(speakers, -1);
    int next = 0;
    for (int &label : blockLabels) {
        if (number[label] < 0)
            number[label] = next++;
        label = number[label];
    }
    return next;
}

} // namespace

void CepstralDiarizer::prepare()
{
    if (config_.windowFrames == 0 || config_.hopFrames == 0 || config_.blockFrames == 0
        || config_.blockFrames > config_.hopFrames || config_.maximumWindows < 2 || !(config_.clusterDistance > 0)
        || !(config_.minimumVoiceShare >= 0 && config_.minimumVoiceShare < 1) || !(config_.switchCost >= 0)
        || !(config_.voiceSeparation > 0) || config_.evidenceFrames < 2
        || !(config_.minimumRefinedShare >= 0 && config_.minimumRefinedShare < 1)
        || !(config_.minimumMinorityShare >= 0 && config_.minimumMinorityShare < 1) || !(config_.minoritySeparation > 0)
        || !(config_.confinedShare >= 0 && config_.confinedShare <= 1) || !(config_.confinedSeparation > 0)
        || !(config_.samePitch >= 0) || !(config_.pitchesApart >= config_.samePitch) || !(config_.pitchedSeparation > 0)
        || !(config_.samePitchSeparation > 0))
        throw std::invalid_argument("The speaker diarization settings are not usable.");
}

std::vector<DiarizationEngine::Segment> CepstralDiarizer::process(const std::vector<float> &samples,
                                                                  const Progress &onProgress,
                                                                  const Checkpoint &checkpoint)
{
    // Between the units of work: every minute of audio in each pass over the frames, every few
    // milliseconds of the grouping and of each refinement, and between the steps after that.
    const auto pauseHere = [&] {
        if (checkpoint)
            checkpoint();
    };

    const auto frameCount = (long long)SpeechFeatures::frameCount(samples.size());
    // Describing the frames is most of the work, and it is done twice (see measureScatters);
    // grouping counts as a tenth more.
    const long long grouped = frameCount + frameCount / 10;
    const long long total = grouped + frameCount + 1;
    std::vector<FrameRange> regions;
    {
        const std::vector<float> levels = SpeechFeatures::frameLevels(samples, checkpoint);
        pauseHere();
        regions = detectSpeech(levels);
    }
    pauseHere();

    // Reported every minute of audio, whether or not its frames are speech.
    std::size_t nextReport = 6000;
    long long passDone = 0;
    const auto onFrame = [&](std::size_t frame) {
        if (frame + 1 < nextReport)
            return;
        if (onProgress)
            onProgress(passDone + (long long)frame + 1, total);
        nextReport = (frame + 1) / 6000 * 6000 + 6000;
        pauseHere();
    };
    Blocks blocks = measureBlocks(samples, regions, config_.blockFrames, onFrame);
    if (onProgress)
        onProgress(frameCount, total);
    std::size_t speechFrames = 0;
    for (const FrameRange &region : regions)
        speechFrames += region.length();

    const std::size_t length = std::max<std::size_t>(1, config_.windowFrames / config_.blockFrames);
    const std::size_t hop = std::max<std::size_t>(1, config_.hopFrames / config_.blockFrames);
    std::vector<Window> windows;
    for (std::size_t r = 0; r < regions.size(); ++r) {
        const std::size_t first = blocks.firstOfRegion[r], end = blocks.firstOfRegion[r + 1];
        if (end - first <= length) {
            windows.push_back({first, end});
            continue;
        }
        std::size_t begin = first;
        for (; begin + length <= end; begin += hop)
            windows.push_back({begin, begin + length});
        if (windows.back().endBlock < end)
            windows.push_back({end - length, end});
    }
    const Scale scale = measureScale(blocks);
    std::vector<std::vector<float>> vectors;
    std::vector<std::size_t> windowFrames;
    vectors.reserve(windows.size());
    for (const Window &window : windows) {
        vectors.push_back(describe(blocks, scale, window));
        std::size_t frames = 0;
        for (std::size_t b = window.firstBlock; b < window.endBlock; ++b)
            frames += blocks.frames[b];
        windowFrames.push_back(frames);
    }
    pauseHere();

    std::vector<int> labels = clusterAverageLinkage(vectors, config_.clusterDistance, config_.maximumWindows, checkpoint);
    pauseHere();
    const auto strayFrames = std::max(config_.minimumVoiceFrames,
                                      std::size_t(config_.minimumVoiceShare * double(speechFrames)));
    absorbStrayVoices(labels, vectors, windowFrames, strayFrames);
    // Its memory is the second pass's.
    vectors = {};
    pauseHere();
    if (onProgress)
        onProgress(grouped, total);
    nextReport = 6000;
    passDone = grouped;
    measureScatters(samples, blocks, scale, onFrame);
    if (onProgress)
        onProgress(grouped + frameCount, total);

    // Every block takes the voice of the window whose centre is nearest to it.
    std::vector<int> blockLabels(blocks.count());
    {
        std::size_t w = 0;
        for (std::size_t r = 0; r < regions.size(); ++r) {
            const std::size_t first = w;
            while (w < windows.size() && windows[w].firstBlock < blocks.firstOfRegion[r + 1])
                ++w;
            const auto centre = [&](std::size_t k) { return double(windows[k].firstBlock + windows[k].endBlock) / 2; };
            std::size_t nearest = first;
            for (std::size_t b = blocks.firstOfRegion[r]; b < blocks.firstOfRegion[r + 1]; ++b) {
                // The windows go forward in time, so the nearest one only ever moves forward.
                const auto away = [&](std::size_t k) { return std::abs(centre(k) - (double(b) + 0.5)); };
                while (nearest + 1 < w && away(nearest + 1) < away(nearest))
                    ++nearest;
                blockLabels[b] = labels[nearest];
            }
        }
    }
    int speakers = dropEmptyVoices(blockLabels, labels.empty() ? 0 : *std::max_element(labels.begin(), labels.end()) + 1);
    const auto resegmentAll = [&] {
        for (std::size_t pass = 0; pass < config_.resegmentationPasses && speakers > 1; ++pass) {
            resegment(blocks, scale, blockLabels, speakers, config_.switchCost, checkpoint);
            speakers = dropEmptyVoices(blockLabels, speakers);
            pauseHere();
        }
    };
    resegmentAll();
    // The grouping above splits a voice more often than it joins two. So, one pair at a time:
    // a voice left with too small a share of the speech, and no turns of its own, joins the
    // voice it is least apart from; otherwise the pair least apart joins unless even that pair
    // is clearly two (which takes more for a voice heard mostly beside the other, see
    // confinedShare, for a small one, see minoritySeparation, and for two of one pitch, see
    // samePitch, and less for two of pitches far apart), and when every pair is, a voice heard
    // only briefly and mostly beside another still joins it; the turns are refined again after
    // each join.
    const auto strayShare = config_.minimumRefinedShare * double(speechFrames);
    const auto minorityShare = config_.minimumMinorityShare * double(speechFrames);
    const auto evidence = double(config_.evidenceFrames);
    while (speakers > 1) {
        const std::vector<FrameStatistics> voices = voiceStatistics(blocks, scale, blockLabels, speakers, checkpoint);
        const std::vector<std::vector<double>> beside = framesBesideEachOther(blocks, blockLabels, speakers);
        // A small voice is a stray part of another unless it speaks turns of its own.
        const std::vector<std::size_t> turnCounts = turnsOfEachVoice(blocks, blockLabels, speakers, config_.minimumMinorityTurnFrames);
        const std::vector<double> pitches = pitchOfEachVoice(blocks, blockLabels, speakers);
        int smallest = -1;
        for (int voice = 0; voice < speakers; ++voice) {
            const bool minority = voices[voice].frames >= minorityShare && turnCounts[voice] >= config_.minimumMinorityTurns;
            if (voices[voice].frames < strayShare && !minority && (smallest < 0 || voices[voice].frames < voices[smallest].frames))
                smallest = voice;
        }
        const bool stray = smallest >= 0;
        double least = std::numeric_limits<double>::infinity();
        int keep = 0, join = 0;
        for (int a = 0; a < speakers; ++a)
            for (int b = a + 1; b < speakers; ++b) {
                if (stray && a != smallest && b != smallest)
                    continue;
                // Measured against the separation the pair needs, so that pairs of both kinds
                // compare on one scale.
                const double apart = separation(voices[a], voices[b], evidence);
                double value = apart;
                const auto [smaller, other] = voices[a].frames < voices[b].frames ? std::pair{a, b} : std::pair{b, a};
                if (!stray && beside[smaller][other] >= config_.confinedShare * voices[smaller].frames)
                    value *= config_.voiceSeparation / config_.confinedSeparation;
                if (!stray && voices[smaller].frames < strayShare)
                    value *= config_.voiceSeparation / config_.minoritySeparation;
                // Pitch as a cue of its own, each voice's middle one: see pitchesApart and samePitch.
                if (!stray && pitches[a] > 0 && pitches[b] > 0) {
                    const double pitchGap = std::abs(pitches[a] - pitches[b]);
                    if (pitchGap >= config_.pitchesApart)
                        value *= config_.voiceSeparation / config_.pitchedSeparation;
                    else if (pitchGap < config_.samePitch)
                        value = std::min(value, apart * config_.voiceSeparation / config_.samePitchSeparation);
                }
                if (value < least) {
                    least = value;
                    keep = a;
                    join = b;
                }
            }
        if (!stray && least >= config_.voiceSeparation) {
            // Every pair is told apart; but a voice heard only a few seconds, and mostly beside
            // another, is taken for part of it.
            const auto confinedTo = [&](int voice) {
                const auto other = int(std::max_element(beside[voice].begin(), beside[voice].end()) - beside[voice].begin());
                return voices[voice].frames < double(config_.minimumConfinedFrames)
                            && beside[voice][other] >= config_.confinedShare * voices[voice].frames
                        ? other
                        : -1;
            };
            join = -1;
            for (int voice = 0; voice < speakers; ++voice)
                if (confinedTo(voice) >= 0 && (join < 0 || voices[voice].frames < voices[join].frames))
                    join = voice;
            if (join < 0)
                break;
            keep = confinedTo(join);
        }
        for (int &label : blockLabels)
            if (label == join)
                label = keep;
        speakers = dropEmptyVoices(blockLabels, speakers);
        resegmentAll();
    }

    std::vector<Turn> turns;
    for (std::size_t b = 0; b < blocks.count(); ++b) {
        const std::size_t begin = blocks.begin[b], end = begin + blocks.frames[b];
        if (!turns.empty() && turns.back().end == begin && turns.back().speaker == blockLabels[b])
            turns.back().end = end;
        else
            turns.push_back({begin, end, blockLabels[b]});
    }
    turns = smoothTurns(std::move(turns), config_.minimumTurnFrames, config_.bridgedPauseFrames);

    std::vector<int> numbers;
    std::vector<Segment> segments;
    for (const Turn &turn : turns) {
        auto known = std::find(numbers.begin(), numbers.end(), turn.speaker);
        if (known == numbers.end())
            known = numbers.insert(numbers.end(), turn.speaker);
        const float step = float(SpeechFeatures::frameShift) / SpeechFeatures::sampleRate;
        segments.push_back({"speaker_" + std::to_string(known - numbers.begin() + 1), float(turn.begin) * step,
                            float(turn.end) * step});
    }
    if (onProgress)
        onProgress(total, total);
    return segments;
}

std::vector<CepstralDiarizer::Turn> CepstralDiarizer::smoothTurns(std::vector<Turn> turns, std::size_t minimumTurn,
                                                                   std::size_t bridgedPause)
{
    const auto close = [&](const Turn &before, const Turn &after) { return after.begin - before.end < bridgedPause; };
    {
        std::vector<Turn> joined;
        for (const Turn &turn : turns) {
            if (!joined.empty() && close(joined.back(), turn) && joined.back().speaker == turn.speaker)
                joined.back().end = turn.end;
            else
                joined.push_back(turn);
        }
        turns = std::move(joined);
    }

    // The turns as a linked list, and the short ones in a queue by length (then by time): each
    // step takes the shortest short turn that has a neighbour to go to, so that a long
    // recording's many turns cost a logarithm each, not another pass over all of them.
    const std::size_t count = turns.size(), none = count;
    std::vector<std::size_t> previous(count), next(count);
    for (std::size_t i = 0; i < count; ++i) {
        previous[i] = i == 0 ? none : i - 1;
        next[i] = i + 1;
    }
    std::vector<bool> alive(count, true);
    const auto length = [&](std::size_t i) { return turns[i].end - turns[i].begin; };
    using Entry = std::tuple<std::size_t, std::size_t, std::size_t>;  // length, begin, turn
    std::priority_queue<Entry, std::vector<Entry>, std::greater<>> queue;
    const auto enqueue = [&](std::size_t i) {
        if (i != none && alive[i] && length(i) < minimumTurn)
            queue.emplace(length(i), turns[i].begin, i);
    };
    for (std::size_t i = 0; i < count; ++i)
        enqueue(i);
    /// The speaker the short turn goes to: the neighbour it is next to, the longer one when
    /// both are (or neither is); -1 when that neighbour is its own speaker.
    const auto destination = [&](std::size_t i) {
        std::size_t before = previous[i], after = next[i];
        const bool beforeClose = before != none && close(turns[before], turns[i]);
        const bool afterClose = after != none && close(turns[i], turns[after]);
        if (beforeClose != afterClose) {
            if (!beforeClose)
                before = none;
            if (!afterClose)
                after = none;
        }
        std::size_t neighbour = before;
        if (neighbour == none || (after != none && length(after) > length(before)))
            neighbour = after;
        return neighbour != none && turns[neighbour].speaker != turns[i].speaker ? turns[neighbour].speaker : -1;
    };
    const auto unlink = [&](std::size_t i) {
        alive[i] = false;
        if (previous[i] != none)
            next[previous[i]] = next[i];
        if (next[i] != none)
            previous[next[i]] = previous[i];
    };
    // Each step moves one short turn to another voice, so a bound on the steps only guards
    // against a pattern that would flip back and forth.
    for (std::size_t step = 0; step < 4 * count + 4 && !queue.empty();) {
        const auto [turnLength, begin, i] = queue.top();
        queue.pop();
        if (!alive[i] || length(i) != turnLength || turns[i].begin != begin)
            continue;
        const int speaker = destination(i);
        if (speaker < 0)
            continue;
        ++step;
        turns[i].speaker = speaker;
        std::size_t merged = i;
        if (const std::size_t p = previous[i]; p != none && turns[p].speaker == speaker && close(turns[p], turns[i])) {
            turns[p].end = turns[i].end;
            unlink(i);
            merged = p;
        }
        if (const std::size_t n = next[merged]; n != none && turns[n].speaker == speaker && close(turns[merged], turns[n])) {
            turns[merged].end = turns[n].end;
            unlink(n);
        }
        for (const std::size_t changed : {merged, previous[merged], next[merged]})
            enqueue(changed);
    }
    std::vector<Turn> result;
    for (std::size_t i = 0; i < count; ++i)
        if (alive[i])
            result.push_back(turns[i]);
    return result;
}

} // namespace vesk
