#include "Transcription/SpeakerClustering.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <numeric>
#include <stdexcept>
#include <tuple>

#include "Transcription/EverySoOften.h"

namespace vesk {

namespace {

/// The distances of every pair, kept as the lower triangle. Left unset until written, so
/// that the memory is taken row by row as the distances are measured, not in one stretch of
/// a few hundred milliseconds (an eighth of a gigabyte) before the first checkpoint.
class PairDistances {
public:
    explicit PairDistances(std::size_t count) : values_(std::make_unique_for_overwrite<float[]>(count * (count - 1) / 2))
    {
    }
    float &at(std::size_t a, std::size_t b)
    {
        if (a < b)
            std::swap(a, b);
        return values_[a * (a - 1) / 2 + b];
    }

private:
    std::unique_ptr<float[]> values_;
};

std::size_t findRoot(std::vector<std::size_t> &parent, std::size_t x)
{
    while (parent[x] != x)
        x = parent[x] = parent[parent[x]];
    return x;
}

std::vector<int> groupAll(const std::vector<std::vector<float>> &vectors, float threshold,
                          const std::function<void()> &checkpoint)
{
    const std::size_t n = vectors.size();
    if (n < 2)
        return std::vector<int>(n, 0);

    // Each step a row of at most a few thousand distances: a call every millisecond or so.
    EverySoOften pauseHere(checkpoint, 16);
    PairDistances distance(n);
    for (std::size_t a = 1; a < n; ++a, pauseHere.step())
        for (std::size_t b = 0; b < a; ++b) {
            float sum = 0;
            for (std::size_t d = 0; d < vectors[a].size(); ++d) {
                const float diff = vectors[a][d] - vectors[b][d];
                sum += diff * diff;
            }
            distance.at(a, b) = std::sqrt(sum);
        }

    // Nearest-neighbour chain: average linkage never lets a join bring two groups closer than
    // the join before, so the joins it finds out of order form the same tree, and cutting the
    // tree at the threshold is the same as stopping there.
    std::vector<std::size_t> size(n, 1);
    std::vector<bool> active(n, true);
    std::vector<std::tuple<float, std::size_t, std::size_t>> joins;
    std::vector<std::size_t> chain;
    std::size_t remaining = n;
    while (remaining > 1) {
        pauseHere.step();
        if (chain.empty())
            chain.push_back(std::size_t(std::find(active.begin(), active.end(), true) - active.begin()));
        const std::size_t tip = chain.back();
        std::size_t nearest = n;
        float best = std::numeric_limits<float>::infinity();
        // Prefer the previous link on ties so the chain cannot cycle.
        if (chain.size() > 1) {
            nearest = chain[chain.size() - 2];
            best = distance.at(tip, nearest);
        }
        // The first other group counts as nearest until a nearer one is found, even when
        // distances too large for a float leave every one of them infinitely far.
        for (std::size_t other = 0; other < n; ++other)
            if (active[other] && other != tip && (nearest == n || distance.at(tip, other) < best)) {
                best = distance.at(tip, other);
                nearest = other;
            }
        if (chain.size() > 1 && nearest == chain[chain.size() - 2]) {
            chain.pop_back();
            chain.pop_back();
            // The joined group keeps the lower index; its distances are the size-weighted means.
            const std::size_t keep = std::min(tip, nearest), gone = std::max(tip, nearest);
            for (std::size_t other = 0; other < n; ++other)
                if (active[other] && other != keep && other != gone)
                    distance.at(keep, other) = (distance.at(keep, other) * float(size[keep])
                                                + distance.at(gone, other) * float(size[gone]))
                                             / float(size[keep] + size[gone]);
            size[keep] += size[gone];
            active[gone] = false;
            --remaining;
            joins.emplace_back(best, keep, gone);
        } else {
            chain.push_back(nearest);
        }
    }

    std::vector<std::size_t> parent(n);
    std::iota(parent.begin(), parent.end(), 0);
    std::sort(joins.begin(), joins.end());
    for (const auto &[height, a, b] : joins) {
        if (height >= threshold)
            break;
        parent[findRoot(parent, b)] = findRoot(parent, a);
    }

    std::vector<int> labels(n);
    std::vector<int> numberOfRoot(n, -1);
    int next = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t root = findRoot(parent, i);
        if (numberOfRoot[root] < 0)
            numberOfRoot[root] = next++;
        labels[i] = numberOfRoot[root];
    }
    return labels;
}

} // namespace

std::vector<std::size_t> evenlySpread(std::size_t count, std::size_t maximum)
{
    const std::size_t chosen = std::min(count, maximum);
    std::vector<std::size_t> indices(chosen);
    for (std::size_t i = 0; i < chosen; ++i)
        indices[i] = std::size_t((unsigned __int128)i * count / chosen);
    return indices;
}

std::vector<int> clusterAverageLinkage(const std::vector<std::vector<float>> &vectors, float threshold,
                                       std::size_t maximumGrouped, const std::function<void()> &checkpoint)
{
    for (const std::vector<float> &vector : vectors)
        if (vector.size() != vectors.front().size()
            || !std::all_of(vector.begin(), vector.end(), [](float value) { return std::isfinite(value); }))
            throw std::invalid_argument("Speaker descriptions must be finite numbers, all of one length.");
    if (vectors.size() <= maximumGrouped)
        return groupAll(vectors, threshold, checkpoint);

    const std::vector<std::size_t> chosen = evenlySpread(vectors.size(), maximumGrouped);
    std::vector<std::vector<float>> sample;
    sample.reserve(chosen.size());
    for (const std::size_t i : chosen)
        sample.push_back(vectors[i]);
    const std::vector<int> sampleLabels = groupAll(sample, threshold, checkpoint);
    sample = {};

    const int groups = *std::max_element(sampleLabels.begin(), sampleLabels.end()) + 1;
    const std::size_t dimensions = vectors.front().size();
    std::vector<std::vector<double>> centres(groups, std::vector<double>(dimensions));
    std::vector<std::size_t> members(groups);
    for (std::size_t k = 0; k < chosen.size(); ++k) {
        ++members[sampleLabels[k]];
        for (std::size_t d = 0; d < dimensions; ++d)
            centres[sampleLabels[k]][d] += vectors[chosen[k]][d];
    }
    for (int g = 0; g < groups; ++g)
        for (double &value : centres[g])
            value /= double(members[g]);

    std::vector<int> labels(vectors.size());
    std::vector<int> numberOfGroup(groups, -1);
    int next = 0;
    // Each step the distances to every group's mean (a few hundred groups at the most).
    EverySoOften pauseHere(checkpoint, 256);
    for (std::size_t i = 0, k = 0; i < vectors.size(); ++i, pauseHere.step()) {
        int group = 0;
        if (k < chosen.size() && chosen[k] == i) {
            group = sampleLabels[k++];
        } else {
            double best = std::numeric_limits<double>::infinity();
            for (int g = 0; g < groups; ++g) {
                double distance = 0;
                for (std::size_t d = 0; d < dimensions; ++d)
                    distance += (vectors[i][d] - centres[g][d]) * (vectors[i][d] - centres[g][d]);
                if (distance < best) {
                    best = distance;
                    group = g;
                }
            }
        }
        if (numberOfGroup[group] < 0)
            numberOfGroup[group] = next++;
        labels[i] = numberOfGroup[group];
    }
    return labels;
}

} // namespace vesk
