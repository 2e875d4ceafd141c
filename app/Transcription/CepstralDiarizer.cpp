#include "Transcription/CepstralDiarizer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "Transcription/SpeakerClustering.h"

namespace vesk {

namespace {

constexpr int dimensions = 2 * SpeechFeatures::coefficients;

/// Each cepstral coefficient's mean and spread over all speech frames: a voice is then told
/// by how far its coefficients lie from the recording's own, in units of their usual spread.
struct Scale {
    std::vector<double> mean = std::vector<double>(SpeechFeatures::coefficients);
    std::vector<double> spread = std::vector<double>(SpeechFeatures::coefficients, 1.0);
};

Scale measureScale(const SpeechFeatures &features, const std::vector<FrameRange> &regions)
{
    Scale scale;
    std::vector<double> squares(SpeechFeatures::coefficients);
    double count = 0;
    for (const FrameRange &region : regions)
        for (std::size_t frame = region.begin; frame < region.end; ++frame) {
            const float *c = features.cepstrum(frame);
            for (int k = 0; k < SpeechFeatures::coefficients; ++k) {
                scale.mean[k] += c[k];
                squares[k] += double(c[k]) * c[k];
            }
            ++count;
        }
    if (count == 0)
        return scale;
    for (int k = 0; k < SpeechFeatures::coefficients; ++k) {
        scale.mean[k] /= count;
        scale.spread[k] = std::sqrt(std::max(1e-6, squares[k] / count - scale.mean[k] * scale.mean[k]));
    }
    return scale;
}

/// The mean and the spread of the scaled cepstrum over frames [begin, end).
std::vector<float> describe(const SpeechFeatures &features, const Scale &scale, std::size_t begin, std::size_t end)
{
    std::vector<double> sum(SpeechFeatures::coefficients), squares(SpeechFeatures::coefficients);
    for (std::size_t frame = begin; frame < end; ++frame) {
        const float *c = features.cepstrum(frame);
        for (int k = 0; k < SpeechFeatures::coefficients; ++k) {
            const double x = (c[k] - scale.mean[k]) / scale.spread[k];
            sum[k] += x;
            squares[k] += x * x;
        }
    }
    const double count = double(end - begin);
    std::vector<float> vector(dimensions);
    for (int k = 0; k < SpeechFeatures::coefficients; ++k) {
        const double mean = sum[k] / count;
        vector[k] = float(mean);
        vector[SpeechFeatures::coefficients + k] = float(std::sqrt(std::max(0.0, squares[k] / count - mean * mean)));
    }
    return vector;
}

struct Window {
    std::size_t region;
    std::size_t begin;
    std::size_t end;
};

float squaredDistance(const std::vector<float> &a, const std::vector<float> &b)
{
    float sum = 0;
    for (std::size_t d = 0; d < a.size(); ++d)
        sum += (a[d] - b[d]) * (a[d] - b[d]);
    return sum;
}

/// Gives the windows of voices heard too little to the nearest voice heard enough.
void absorbStrayVoices(std::vector<int> &labels, const std::vector<std::vector<float>> &vectors,
                       const std::vector<Window> &windows, std::size_t strayFrames)
{
    const int voices = labels.empty() ? 0 : *std::max_element(labels.begin(), labels.end()) + 1;
    std::vector<std::size_t> frames(voices);
    std::vector<std::vector<float>> centres(voices, std::vector<float>(dimensions));
    std::vector<std::size_t> members(voices);
    for (std::size_t i = 0; i < labels.size(); ++i) {
        frames[labels[i]] += windows[i].end - windows[i].begin;
        ++members[labels[i]];
        for (int d = 0; d < dimensions; ++d)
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

} // namespace

void CepstralDiarizer::prepare()
{
    if (config_.windowFrames == 0 || config_.hopFrames == 0 || config_.maximumWindows < 2
        || !(config_.clusterDistance > 0) || !(config_.minimumVoiceShare >= 0 && config_.minimumVoiceShare < 1))
        throw std::invalid_argument("The speaker diarization settings are not usable.");
}

std::vector<DiarizationEngine::Segment> CepstralDiarizer::process(const std::vector<float> &samples,
                                                                  const Progress &onProgress,
                                                                  const Checkpoint &checkpoint)
{
    // Between the units of work: every batch of frames described, and every step after that.
    const auto pauseHere = [&] {
        if (checkpoint)
            checkpoint();
    };

    const long long frameCount =
        samples.size() < SpeechFeatures::frameLength
            ? 0
            : (long long)((samples.size() - SpeechFeatures::frameLength) / SpeechFeatures::frameShift + 1);
    // Describing the frames is most of the work; grouping counts as a tenth more.
    const long long total = frameCount + frameCount / 10 + 1;
    const SpeechFeatures features(samples, [&](std::size_t done) {
        if (onProgress)
            onProgress((long long)done, total);
        pauseHere();
    });
    std::vector<float> levels(features.frameCount());
    for (std::size_t frame = 0; frame < levels.size(); ++frame)
        levels[frame] = features.levelDb(frame);
    const std::vector<FrameRange> regions = detectSpeech(levels);
    pauseHere();

    std::size_t speechFrames = 0;
    for (const FrameRange &region : regions)
        speechFrames += region.length();
    const std::size_t hop =
        std::max(config_.hopFrames, (speechFrames + config_.maximumWindows - 1) / config_.maximumWindows);
    const std::size_t length = std::max(config_.windowFrames, hop);

    std::vector<Window> windows;
    for (std::size_t r = 0; r < regions.size(); ++r) {
        const FrameRange &region = regions[r];
        if (region.length() <= length) {
            windows.push_back({r, region.begin, region.end});
            continue;
        }
        std::size_t begin = region.begin;
        for (; begin + length <= region.end; begin += hop)
            windows.push_back({r, begin, begin + length});
        if (windows.back().end < region.end)
            windows.push_back({r, region.end - length, region.end});
    }
    const Scale scale = measureScale(features, regions);
    std::vector<std::vector<float>> vectors;
    vectors.reserve(windows.size());
    for (const Window &window : windows)
        vectors.push_back(describe(features, scale, window.begin, window.end));
    pauseHere();

    std::vector<int> labels = clusterAverageLinkage(vectors, config_.clusterDistance);
    pauseHere();
    const auto strayFrames = std::max(config_.minimumVoiceFrames,
                                      std::size_t(config_.minimumVoiceShare * double(speechFrames)));
    absorbStrayVoices(labels, vectors, windows, strayFrames);

    // Every speech frame takes the voice of the window whose centre is nearest to it.
    std::vector<Turn> turns;
    std::size_t w = 0;
    for (std::size_t r = 0; r < regions.size(); ++r) {
        const std::size_t first = w;
        while (w < windows.size() && windows[w].region == r)
            ++w;
        const auto centre = [&](std::size_t k) { return double(windows[k].begin + windows[k].end) / 2; };
        std::size_t nearest = first;
        for (std::size_t frame = regions[r].begin; frame < regions[r].end; ++frame) {
            // The windows go forward in time, so the nearest one only ever moves forward.
            const auto away = [&](std::size_t k) { return std::abs(centre(k) - double(frame)); };
            while (nearest + 1 < w && away(nearest + 1) < away(nearest))
                ++nearest;
            const int speaker = labels[nearest];
            if (!turns.empty() && turns.back().end == frame && turns.back().speaker == speaker)
                ++turns.back().end;
            else
                turns.push_back({frame, frame + 1, speaker});
        }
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
