#include "Transcription/CepstralDiarizer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <stdexcept>

#include "Transcription/SpeakerClustering.h"

namespace vesk {

namespace {

constexpr int C = SpeechFeatures::coefficients;

double tune(const char *name, double fallback)
{
    const char *v = std::getenv(name);
    return v ? std::atof(v) : fallback;
}

/// The speech cut into blocks of a few frames, none across a pause, each kept as the sums
/// and the sums of squares of its frames' features: all that the later steps need of the
/// frames, at a small part of their memory.
struct Blocks {
    int dimensions = C;
    std::vector<std::size_t> begin;
    std::vector<std::uint16_t> frames;
    std::vector<float> sums;
    std::vector<float> squares;
    /// The blocks of region r are [firstOfRegion[r], firstOfRegion[r + 1]).
    std::vector<std::size_t> firstOfRegion;

    std::size_t count() const { return begin.size(); }
    const float *sum(std::size_t block) const { return sums.data() + block * std::size_t(dimensions); }
    const float *square(std::size_t block) const { return squares.data() + block * std::size_t(dimensions); }
};

/// Every speech frame's cepstrum and, with `deltas`, how it changes (a regression over two
/// frames either side, within the region), summed block by block.
Blocks measureBlocks(const std::vector<float> &samples, const std::vector<FrameRange> &regions,
                     std::size_t blockFrames, bool deltas, const std::function<void(std::size_t)> &onFrame)
{
    Blocks blocks;
    blocks.dimensions = deltas ? 2 * C : C;
    const std::size_t dims = std::size_t(blocks.dimensions);
    SpeechFeatures::Analyzer analyzer;
    constexpr std::size_t ring = 5;
    std::vector<float> cepstra(ring * C);
    std::vector<double> sum(dims), square(dims);
    std::vector<float> feature(dims);
    for (const FrameRange &region : regions) {
        blocks.firstOfRegion.push_back(blocks.count());
        const auto at = [&](std::size_t frame) { return cepstra.data() + (frame % ring) * C; };
        const auto analyse = [&](std::size_t frame) {
            analyzer.cepstrum(samples.data() + frame * SpeechFeatures::frameShift, at(frame));
        };
        for (std::size_t frame = region.begin; frame < std::min(region.end, region.begin + 2); ++frame)
            analyse(frame);
        std::size_t inBlock = 0;
        for (std::size_t frame = region.begin; frame < region.end; ++frame) {
            if (frame + 2 < region.end)
                analyse(frame + 2);
            const float *c = at(frame);
            std::copy(c, c + C, feature.begin());
            if (deltas) {
                const auto clamp = [&](std::ptrdiff_t offset) {
                    const auto f = std::ptrdiff_t(frame) + offset;
                    return at(std::size_t(std::clamp(f, std::ptrdiff_t(region.begin), std::ptrdiff_t(region.end) - 1)));
                };
                const float *p1 = clamp(-1), *p2 = clamp(-2), *n1 = clamp(1), *n2 = clamp(2);
                for (int k = 0; k < C; ++k)
                    feature[C + k] = (n1[k] - p1[k] + 2 * (n2[k] - p2[k])) / 10;
            }
            for (std::size_t d = 0; d < dims; ++d) {
                sum[d] += feature[d];
                square[d] += double(feature[d]) * feature[d];
            }
            if (++inBlock == blockFrames || frame + 1 == region.end) {
                blocks.begin.push_back(frame + 1 - inBlock);
                blocks.frames.push_back(std::uint16_t(inBlock));
                for (std::size_t d = 0; d < dims; ++d) {
                    blocks.sums.push_back(float(sum[d]));
                    blocks.squares.push_back(float(square[d]));
                }
                std::fill(sum.begin(), sum.end(), 0.0);
                std::fill(square.begin(), square.end(), 0.0);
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
    const std::size_t dims = std::size_t(blocks.dimensions);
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

/// Some consecutive blocks of one region.
struct Window {
    std::size_t firstBlock = 0;
    std::size_t endBlock = 0;
};

/// The mean and the spread of the scaled features over a window's frames.
std::vector<float> describe(const Blocks &blocks, const Scale &scale, const Window &window)
{
    const std::size_t dims = std::size_t(blocks.dimensions);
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

/// Each speaker as one diagonal Gaussian over the frames of the blocks given to it; the
/// blocks of each region then go to the most likely sequence of speakers, where changing
/// speaker costs `switchCost` (in log-likelihood).
void resegment(const Blocks &blocks, std::vector<int> &blockLabels, int speakers, double switchCost)
{
    const std::size_t dims = std::size_t(blocks.dimensions);
    std::vector<std::vector<double>> mean(speakers, std::vector<double>(dims)),
        variance(speakers, std::vector<double>(dims));
    std::vector<double> count(speakers);
    for (std::size_t b = 0; b < blocks.count(); ++b) {
        const int s = blockLabels[b];
        for (std::size_t d = 0; d < dims; ++d) {
            mean[s][d] += blocks.sum(b)[d];
            variance[s][d] += blocks.square(b)[d];
        }
        count[s] += blocks.frames[b];
    }
    std::vector<double> logDet(speakers);
    for (int s = 0; s < speakers; ++s) {
        if (count[s] == 0)
            continue;
        for (std::size_t d = 0; d < dims; ++d) {
            mean[s][d] /= count[s];
            variance[s][d] = std::max(1e-3, variance[s][d] / count[s] - mean[s][d] * mean[s][d]);
            logDet[s] += std::log(variance[s][d]);
        }
    }
    const auto logLikelihood = [&](std::size_t b, int s) {
        if (count[s] == 0)
            return -std::numeric_limits<double>::infinity();
        const double n = blocks.frames[b];
        double quadratic = 0;
        for (std::size_t d = 0; d < dims; ++d) {
            const double s1 = blocks.sum(b)[d], s2 = blocks.square(b)[d], m = mean[s][d];
            quadratic += (s2 - 2 * m * s1 + n * m * m) / variance[s][d];
        }
        return -0.5 * (n * logDet[s] + quadratic);
    };
    std::vector<double> score(speakers), next(speakers);
    std::vector<int> back;
    for (std::size_t r = 0; r + 1 < blocks.firstOfRegion.size(); ++r) {
        const std::size_t first = blocks.firstOfRegion[r], end = blocks.firstOfRegion[r + 1];
        if (first == end)
            continue;
        back.assign((end - first) * std::size_t(speakers), 0);
        for (int s = 0; s < speakers; ++s)
            score[s] = logLikelihood(first, s);
        for (std::size_t b = first + 1; b < end; ++b) {
            const int best = int(std::max_element(score.begin(), score.end()) - score.begin());
            for (int s = 0; s < speakers; ++s) {
                const bool stay = score[s] >= score[best] - switchCost;
                back[(b - first) * speakers + s] = stay ? s : best;
                next[s] = (stay ? score[s] : score[best] - switchCost) + logLikelihood(b, s);
            }
            std::swap(score, next);
        }
        int s = int(std::max_element(score.begin(), score.end()) - score.begin());
        for (std::size_t b = end; b-- > first;) {
            blockLabels[b] = s;
            s = back[(b - first) * speakers + s];
        }
    }
}

} // namespace

void CepstralDiarizer::prepare()
{
    if (config_.windowFrames == 0 || config_.hopFrames == 0 || config_.blockFrames == 0
        || config_.blockFrames > config_.hopFrames || config_.maximumWindows < 2 || !(config_.clusterDistance > 0)
        || !(config_.minimumVoiceShare >= 0 && config_.minimumVoiceShare < 1))
        throw std::invalid_argument("The speaker diarization settings are not usable.");
}

std::vector<DiarizationEngine::Segment> CepstralDiarizer::process(const std::vector<float> &samples,
                                                                  const Progress &onProgress)
{
    const auto frameCount = (long long)SpeechFeatures::frameCount(samples.size());
    // Describing the frames is most of the work; grouping counts as a tenth more.
    const long long total = frameCount + frameCount / 10 + 1;
    const std::vector<FrameRange> regions = detectSpeech(SpeechFeatures::frameLevels(samples));

    const bool deltas = tune("VD_DELTAS", 0) > 0;
    const Blocks blocks = measureBlocks(samples, regions, config_.blockFrames, deltas, [&](std::size_t frame) {
        if (onProgress && (frame + 1) % 6000 == 0)
            onProgress((long long)frame + 1, total);
    });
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

    const float threshold = float(tune("VD_THRESHOLD", config_.clusterDistance));
    std::vector<int> labels = clusterAverageLinkage(vectors, threshold, config_.maximumWindows);
    const auto strayFrames = std::max(config_.minimumVoiceFrames,
                                      std::size_t(config_.minimumVoiceShare * double(speechFrames)));
    absorbStrayVoices(labels, vectors, windowFrames, strayFrames);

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
    const int speakers = labels.empty() ? 0 : *std::max_element(labels.begin(), labels.end()) + 1;
    const int passes = int(tune("VD_RESEG", 0));
    for (int pass = 0; pass < passes && speakers > 1; ++pass)
        resegment(blocks, blockLabels, speakers, tune("VD_SWITCH", 200));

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
    const auto join = [&] {
        std::vector<Turn> joined;
        for (const Turn &turn : turns) {
            const bool close = !joined.empty() && turn.begin - joined.back().end < bridgedPause;
            if (close && joined.back().speaker == turn.speaker)
                joined.back().end = turn.end;
            else
                joined.push_back(turn);
        }
        turns = std::move(joined);
    };
    join();
    // Each step moves one short turn to another voice or joins it, so a bound on the steps
    // only guards against a pattern that would flip back and forth.
    for (std::size_t step = 0; step < 4 * turns.size() + 4; ++step) {
        std::size_t chosen = turns.size();
        int chosenSpeaker = 0;
        for (std::size_t i = 0; i < turns.size(); ++i) {
            const std::size_t length = turns[i].end - turns[i].begin;
            if (length >= minimumTurn || (chosen < turns.size() && length >= turns[chosen].end - turns[chosen].begin))
                continue;
            const Turn *previous = i > 0 ? &turns[i - 1] : nullptr;
            const Turn *next = i + 1 < turns.size() ? &turns[i + 1] : nullptr;
            const bool previousClose = previous && turns[i].begin - previous->end < bridgedPause;
            const bool nextClose = next && next->begin - turns[i].end < bridgedPause;
            if (previousClose != nextClose) {
                // Only one neighbour is next to it.
                if (!previousClose)
                    previous = nullptr;
                if (!nextClose)
                    next = nullptr;
            }
            const Turn *neighbour = previous;
            if (!neighbour || (next && next->end - next->begin > previous->end - previous->begin))
                neighbour = next;
            if (neighbour && neighbour->speaker != turns[i].speaker) {
                chosen = i;
                chosenSpeaker = neighbour->speaker;
            }
        }
        if (chosen == turns.size())
            break;
        turns[chosen].speaker = chosenSpeaker;
        join();
    }
    return turns;
}

} // namespace vesk
