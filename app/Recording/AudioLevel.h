#pragma once

#include "Platform/AudioPcmBuffer.h"

namespace vesk {

/// The level of a buffer for the meters: the root mean square of every sample of every
/// channel, at most 1. An empty buffer has level 0.
float audioLevel(const platform::AudioPcmBuffer &buffer);

} // namespace vesk
