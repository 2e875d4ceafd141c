/*
 * Queues sent key events in time order and lets each be claimed once.
 */
#include "Dictation/SyntheticKeyLog.h"

#include <algorithm>

namespace vesk {

void SyntheticKeyLog::sent(unsigned keycode, bool down, Clock::time_point at)
{
    sent_.push_back({keycode, down, at});
}

bool SyntheticKeyLog::claim(unsigned keycode, bool down, Clock::time_point at)
{
    // Stopping at the first young entry relies on ascending times; an event exactly 2000 ms old
    // can still be claimed.
    while (!sent_.empty() && at - sent_.front().at > lifetime)
        sent_.pop_front();
    const auto found = std::find_if(sent_.begin(), sent_.end(),
                                    [&](const Sent &event) { return event.keycode == keycode && event.down == down; });
    if (found == sent_.end())
        return false;
    sent_.erase(found);
    return true;
}

} // namespace vesk
