#pragma once

#include <chrono>

namespace vesk::testing {

/// The wall-clock time `step` took, in milliseconds: for bounds on how long a caller is held
/// (speed targets go into bench/).
template<typename Step>
long long millisecondsTaken(Step step)
{
    const auto start = std::chrono::steady_clock::now();
    step();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

} // namespace vesk::testing
