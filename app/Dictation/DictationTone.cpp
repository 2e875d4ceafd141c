#include "Dictation/DictationTone.h"

#include <cmath>
#include <numbers>

#include <QtEndian>

namespace vesk {

namespace {

void appendLE32(QByteArray &out, std::uint32_t value)
{
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}

void appendLE16(QByteArray &out, std::uint16_t value)
{
    char bytes[2];
    qToLittleEndian(value, bytes);
    out.append(bytes, 2);
}

} // namespace

std::vector<std::int16_t> makeToneSamples(double frequency, double duration, float volume)
{
    const auto count = static_cast<std::int64_t>(duration * toneSampleRate);
    std::vector<std::int16_t> samples;
    samples.reserve(static_cast<std::size_t>(std::max<std::int64_t>(count, 0)));
    const double attack = 220;
    const double release = 1102;
    for (std::int64_t i = 0; i < count; ++i) {
        double envelope = 1;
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
    const auto dataSize = static_cast<std::uint32_t>(samples.size() * 2);
    QByteArray out;
    out.reserve(int(44 + dataSize));
    out.append("RIFF", 4);
    appendLE32(out, 36 + dataSize);
    out.append("WAVE", 4);
    out.append("fmt ", 4);
    appendLE32(out, 16);
    appendLE16(out, 1);
    appendLE16(out, 1);
    appendLE32(out, static_cast<std::uint32_t>(sampleRate));
    appendLE32(out, static_cast<std::uint32_t>(sampleRate) * 2);
    appendLE16(out, 2);
    appendLE16(out, 16);
    out.append("data", 4);
    appendLE32(out, dataSize);
    for (std::int16_t sample : samples)
        appendLE16(out, static_cast<std::uint16_t>(sample));
    return out;
}

QByteArray errorToneWAV()
{
    return makeWAV(makeToneSamples(196, 0.16, 0.45f), toneSampleRate);
}

} // namespace vesk
