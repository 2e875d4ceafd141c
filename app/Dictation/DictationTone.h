#pragma once

#include <cstdint>
#include <vector>

#include <QByteArray>

namespace vesk {

/// The sample rate of the synthesised cues.
constexpr int toneSampleRate = 44100;

/// A sine tone of `duration` seconds at 44.1 kHz with a 5 ms attack and a 25 ms release, its
/// peak `volume` of full scale.
std::vector<std::int16_t> makeToneSamples(double frequency, double duration, float volume);

/// A RIFF/WAVE file of mono 16-bit PCM samples: the 44-byte header and then the samples, all
/// little-endian.
QByteArray makeWAV(const std::vector<std::int16_t> &samples, int sampleRate);

/// The error cue: a short low tone, 196 Hz for 0.16 s at 0.45 of full scale, as a WAV file.
QByteArray errorToneWAV();

} // namespace vesk
