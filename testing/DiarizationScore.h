#pragma once

#include <string>
#include <vector>

#include "testing/MediaFixtures.h"

namespace vesk::testing {

/// The diarization error rate: (missed speech + false alarm + speaker confusion) / reference
/// speech, on a 10 ms grid, with `collar` seconds on either side of every reference turn
/// boundary left out, and the hypothesis speakers mapped one to one onto the reference
/// speakers in the way that gives the least error. Overlapping reference speech counts once,
/// for the first speaker listed.
double diarizationErrorRate(const std::vector<ReferenceTurn> &reference, const std::vector<ReferenceTurn> &hypothesis,
                            double collar = 0.25);

/// The number of different speakers among the turns.
std::size_t speakerCount(const std::vector<ReferenceTurn> &turns);

} // namespace vesk::testing
