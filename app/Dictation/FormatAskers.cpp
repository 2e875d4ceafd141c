/*
 * A least-recently-used table in two parts: known_ finds an application, recent_ keeps the order
 * of use. Each map entry holds the iterator of its list node, so both must gain and lose
 * applications together.
 */
#include "Dictation/FormatAskers.h"

#include <algorithm>

namespace vesk {

FormatAskers::FormatAskers(std::size_t capacity)
    : capacity_(std::max<std::size_t>(capacity, 1))
{
}

std::optional<bool> FormatAskers::asks(const Application &application)
{
    const auto known = known_.find(application);
    if (known == known_.end())
        return std::nullopt;
    use(known->second);
    return known->second.asks;
}

void FormatAskers::learn(const Application &application, bool asks)
{
    if (const auto known = known_.find(application); known != known_.end()) {
        known->second.asks = asks;
        use(known->second);
        return;
    }
    if (known_.size() == capacity_) {
        // The map entry goes first, as its key is read from the list node that is removed next.
        known_.erase(recent_.back());
        recent_.pop_back();
    }
    recent_.push_front(application);
    known_.emplace(application, Known{asks, recent_.begin()});
}

void FormatAskers::learnSilentUnlessKnown(const Application &application)
{
    // Tests whether an answer exists, not its value, so a known false is kept too.
    if (!asks(application))
        learn(application, false);
}

void FormatAskers::use(Known &known)
{
    recent_.splice(recent_.begin(), recent_, known.place);
}

} // namespace vesk
