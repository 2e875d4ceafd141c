#pragma once

#include <cstddef>
#include <filesystem>
#include <vector>

namespace vesk::testing {

/// A sine of the given frequency and amplitude, `count` samples at `rate`.
std::vector<float> sine(double frequency, double amplitude, std::size_t count, double rate = 48000);

/// A signal with the rough shape of speech at 48 kHz: voiced harmonics with a wandering
/// pitch, syllables about four times a second, pauses and a little noise. Peak about 0.5.
std::vector<float> speechLike(std::size_t count, unsigned seed);

/// Amplitude of the component at `frequency` (Goertzel), for a block at `rate`.
double toneAmplitude(const float *samples, std::size_t count, double frequency, double rate = 48000);

/// Seconds, counted in 20 ms blocks at `rate`, in which the tone at `frequency` has at
/// least `minimumAmplitude`.
double toneSeconds(const std::vector<float> &samples, double frequency, double minimumAmplitude, double rate = 48000);

/// Mean power of the samples.
double power(const float *samples, std::size_t count);

/// Decodes the first audio track of a file to mono 48 kHz float, the way a player reads
/// it; stops quietly at the first damaged packet. Throws std::runtime_error when the file
/// cannot be opened or has no audio track.
std::vector<float> decodeAudioFile(const std::filesystem::path &path);

} // namespace vesk::testing
