#pragma once

#include <cstddef>
#include <functional>
#include <vector>

namespace vesk {

/// Groups vectors bottom-up, average linkage on Euclidean distance: the two groups whose
/// members are closest on average are joined, again and again, until the closest two are
/// `threshold` or more apart. Gives each vector's group, numbered from 0 in the order of
/// first appearance. Time grows with the square of the count (nearest-neighbour chain), and
/// so does memory: one float per pair. So of more than `maximumGrouped` vectors only that many,
/// spread evenly over them, are grouped; every other one joins the group whose mean is
/// nearest to it. `checkpoint`, when given, is called every few milliseconds of work (in the
/// grouping and in the joining of the others), so that a caller can hold the work on thousands
/// of vectors in the middle. Throws
/// std::invalid_argument when a vector holds a value that is not a finite number or the
/// vectors differ in length: no distance would tell where such a vector belongs.
std::vector<int> clusterAverageLinkage(const std::vector<std::vector<float>> &vectors, float threshold,
                                       std::size_t maximumGrouped = 6000,
                                       const std::function<void()> &checkpoint = {});

/// `maximum` of the indices 0 to `count` - 1, in order and spread evenly, the first always
/// among them; all of them when there are no more than `maximum`.
std::vector<std::size_t> evenlySpread(std::size_t count, std::size_t maximum);

} // namespace vesk
