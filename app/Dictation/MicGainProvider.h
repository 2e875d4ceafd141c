#pragma once

#include <functional>

namespace vesk {

/// Gives the microphone gain a dictation records with, read at each start: the meeting
/// recorder's current "micGain", so that both record alike.
using MicGainProvider = std::function<float()>;

} // namespace vesk
