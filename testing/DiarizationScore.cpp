/*
 * Scores a guess of who speaks when against a reference. Both turn lists are laid on one grid of
 * 10 ms cells, cells near reference boundaries are dropped, and the rest are counted as missed,
 * falsely heard or confused speech. Speaker names become small numbers in order of first
 * appearance, and these index the table from which the best speaker mapping is searched.
 */
#include "testing/DiarizationScore.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>

namespace vesk::testing {

namespace {

constexpr double step = 0.01;

/// Each 10 ms cell's speaker number (-1 for none), for turns named through `names`.
std::vector<int> grid(const std::vector<ReferenceTurn> &turns, std::size_t cells, std::map<std::string, int> &names)
{
    std::vector<int> result(cells, -1);
    for (const ReferenceTurn &turn : turns) {
        // The size is read before the insertion, so a new name gets the next number and a known
        // one keeps its own: A, B, A gives 0, 1, 0.
        const int speaker = names.emplace(turn.speaker, int(names.size())).first->second;
        // The end cell is exclusive: a turn from 0.5 to 1.26 s fills cells 50 to 125. Negative
        // times are clamped to 0.
        const auto begin = std::size_t(std::max(0.0, std::round(turn.start / step)));
        const auto end = std::min(cells, std::size_t(std::max(0.0, std::round(turn.end / step))));
        for (std::size_t cell = begin; cell < end; ++cell)
            if (result[cell] < 0)
                result[cell] = speaker;
    }
    return result;
}

} // namespace

std::size_t speakerCount(const std::vector<ReferenceTurn> &turns)
{
    std::map<std::string, int> names;
    for (const ReferenceTurn &turn : turns)
        names.emplace(turn.speaker, 0);
    return names.size();
}

double diarizationErrorRate(const std::vector<ReferenceTurn> &reference, const std::vector<ReferenceTurn> &hypothesis,
                            double collar)
{
    double last = 0;
    for (const auto &turn : reference)
        last = std::max(last, turn.end);
    for (const auto &turn : hypothesis)
        last = std::max(last, turn.end);
    const auto cells = std::size_t(std::ceil(last / step)) + 1;
    std::map<std::string, int> referenceNames, hypothesisNames;
    const std::vector<int> ref = grid(reference, cells, referenceNames);
    const std::vector<int> hyp = grid(hypothesis, cells, hypothesisNames);

    std::vector<bool> scored(cells, true);
    // The default collar of 0.25 s is 25 cells, so a boundary at 1 s leaves out cells 75 to 124.
    // The cell index is signed because a boundary near the start reaches below zero.
    const auto margin = std::size_t(std::round(collar / step));
    for (const ReferenceTurn &turn : reference)
        for (const double boundary : {turn.start, turn.end}) {
            const auto centre = std::ptrdiff_t(std::round(boundary / step));
            for (std::ptrdiff_t cell = centre - std::ptrdiff_t(margin); cell < centre + std::ptrdiff_t(margin); ++cell)
                if (cell >= 0 && std::size_t(cell) < cells)
                    scored[std::size_t(cell)] = false;
        }

    // Co-occurrence of reference and hypothesis speakers over the scored cells.
    const std::size_t nRef = referenceNames.size(), nHyp = hypothesisNames.size();
    std::vector<std::vector<double>> together(nRef, std::vector<double>(nHyp));
    double speech = 0, missed = 0, falseAlarm = 0, bothSpeak = 0;
    for (std::size_t cell = 0; cell < cells; ++cell) {
        if (!scored[cell])
            continue;
        if (ref[cell] >= 0)
            ++speech;
        if (ref[cell] >= 0 && hyp[cell] < 0)
            ++missed;
        if (ref[cell] < 0 && hyp[cell] >= 0)
            ++falseAlarm;
        if (ref[cell] >= 0 && hyp[cell] >= 0) {
            ++bothSpeak;
            ++together[ref[cell]][hyp[cell]];
        }
    }
    // Without scored reference speech there is nothing to divide by: any false alarm counts as
    // full error, silence on both sides as none.
    if (speech == 0)
        return falseAlarm > 0 ? 1.0 : 0.0;

    // The best one-to-one mapping, by trying every assignment of hypothesis speakers (few).
    double bestMatched = 0;
    std::vector<int> assignment(nHyp, -1);
    // Each hypothesis speaker either stays unmapped or takes a free reference speaker, which is
    // released again for the next branch. Taking the largest overlap first would not do: with
    // overlaps of 30 and 20 cells for one reference speaker and 25 and 0 for the other, that
    // matches 30, while the best mapping matches 20 + 25 = 45.
    const auto search = [&](auto &&self, std::size_t h, std::vector<bool> &usedRef, double matched) -> void {
        if (h == nHyp) {
            bestMatched = std::max(bestMatched, matched);
            return;
        }
        self(self, h + 1, usedRef, matched);
        for (std::size_t r = 0; r < nRef; ++r)
            if (!usedRef[r]) {
                usedRef[r] = true;
                self(self, h + 1, usedRef, matched + together[r][h]);
                usedRef[r] = false;
            }
    };
    std::vector<bool> usedRef(nRef, false);
    search(search, 0, usedRef, 0.0);
    const double confusion = bothSpeak - bestMatched;
    return (missed + falseAlarm + confusion) / speech;
}

} // namespace vesk::testing
