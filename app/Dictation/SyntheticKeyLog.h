#pragma once

#include <chrono>
#include <deque>

namespace vesk {

/// The key events this program sends through XTest, so that the hotkey monitor can tell them
/// from those of other XTest clients (on-screen keyboards, remote-desktop servers, automation):
/// all of them come from the same synthetic device. Used on one thread: the monitor's and the
/// paste's (the dictation thread in the application).
class SyntheticKeyLog {
public:
    using Clock = std::chrono::steady_clock;

    /// How long a sent event waits to be seen; one the server never reported is forgotten then.
    static constexpr std::chrono::milliseconds lifetime{2000};

    /// Notes an event about to be sent.
    void sent(unsigned keycode, bool down, Clock::time_point at = Clock::now());
    /// True, once, when an event the synthetic device reported is one of the events sent.
    bool claim(unsigned keycode, bool down, Clock::time_point at = Clock::now());

private:
    struct Sent {
        unsigned keycode;
        bool down;
        Clock::time_point at;
    };
    std::deque<Sent> sent_;
};

} // namespace vesk
