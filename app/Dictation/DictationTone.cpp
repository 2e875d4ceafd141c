/*
 * Synthesises the error cue in memory. makeToneSamples() computes a sine under an envelope as
 * 16-bit samples, makeWAV() puts a header before them, and errorToneWAV() chains the two with
 * fixed values. No state is shared, so the functions may be called in any order.
 */
#include "Dictation/DictationTone.h"

#include <cmath>
#include <numbers>

#include <QtEndian>

#include "Dictation/WavFile.h"

namespace vesk {

std::vector<std::int16_t> makeToneSamples(double frequency, double duration, float volume)
{
    // The cast drops the fraction: 0.16 s gives 7056 samples, 0.00001 s (0.441 of a sample) none.
    // A negative count reserves nothing and skips the loop.
    const auto count = static_cast<std::int64_t>(duration * toneSampleRate);
    std::vector<std::int16_t> samples;
    samples.reserve(static_cast<std::size_t>(std::max<std::int64_t>(count, 0)));
    const double attack = 220;
    const double release = 1102;
    for (std::int64_t i = 0; i < count; ++i) {
        double envelope = 1;
        // The attack is tested first, so in a tone too short for both ramps it wins where they
        // overlap.
        if (i <= 219)
            envelope = double(i) / attack;
        else if (i > count - 1102)
            envelope = double(count - i) / release;
        const double value = std::sin(double(i) / toneSampleRate * (frequency * 2 * std::numbers::pi)) * envelope *
                             double(volume) * 32767;
        samples.push_back(static_cast<std::int16_t>(value));
    }
    return samples;
}

QByteArray makeWAV(const std::vector<std::int16_t> &samples, int sampleRate)
{
    QByteArray out = wavHeader(static_cast<std::uint32_t>(samples.size()), sampleRate);
    out.reserve(out.size() + qsizetype(samples.size() * 2));
    char bytes[2];
    for (std::int16_t sample : samples) {
        qToLittleEndian(sample, bytes);
        out.append(bytes, 2);
    }
    return out;
}

QByteArray errorToneWAV()
{
    return makeWAV(makeToneSamples(196, 0.16, 0.45f), toneSampleRate);
}

} // namespace vesk
