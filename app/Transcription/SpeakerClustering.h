#pragma once

#include <cstddef>
#include <vector>

namespace vesk {

/// Groups vectors bottom-up, average linkage on Euclidean distance: the two groups whose
/// members are closest on average are joined, again and again, until the closest two are
/// `threshold` or more apart. Gives each vector's group, numbered from 0 in the order of
/// first appearance. Time grows with the square of the count (nearest-neighbour chain), and
/// so does memory: one float per pair.
std::vector<int> clusterAverageLinkage(const std::vector<std::vector<float>> &vectors, float threshold);

} // namespace vesk
