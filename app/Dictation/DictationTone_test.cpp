/*
 * Checks the error cue byte by byte and sample by sample, then the two functions it is built from.
 * The header is read as a table of offsets, while the samples are compared with a second
 * computation of the same sine. The helpers decode little-endian values at unchecked offsets, so a
 * test has to stay inside the array.
 */
#include <cmath>
#include <numbers>

#include <QTest>
#include <QtEndian>

#include "Dictation/DictationTone.h"

using namespace vesk;

namespace {

std::uint32_t u32(const QByteArray &bytes, int offset)
{
    return qFromLittleEndian<std::uint32_t>(bytes.constData() + offset);
}

std::uint16_t u16(const QByteArray &bytes, int offset)
{
    return qFromLittleEndian<std::uint16_t>(bytes.constData() + offset);
}

std::int16_t sample(const QByteArray &wav, int index)
{
    return qFromLittleEndian<std::int16_t>(wav.constData() + 44 + 2 * index);
}

// Multiplies in the same order as makeToneSamples() and truncates in the same way, so the results
// can be compared exactly instead of within a tolerance.
std::int16_t expectedErrorSample(int index, double envelope)
{
    return static_cast<std::int16_t>(std::sin(index / 44100.0 * (196 * 2 * std::numbers::pi)) * envelope * 0.45f *
                                     32767);
}

} // namespace

class DictationToneTest : public QObject {
    Q_OBJECT

private slots:
    void errorToneHeader_data()
    {
        QTest::addColumn<int>("offset");
        QTest::addColumn<int>("size");
        QTest::addColumn<qint64>("value");
        // The size at offset 4 leaves out the first 8 of the 44 header bytes, hence 36, plus two
        // bytes for each of the 7056 samples: 14148.
        QTest::newRow("RIFF size") << 4 << 4 << qint64(36 + 2 * 7056);
        QTest::newRow("fmt size") << 16 << 4 << qint64(16);
        QTest::newRow("PCM") << 20 << 2 << qint64(1);
        QTest::newRow("one channel") << 22 << 2 << qint64(1);
        QTest::newRow("sample rate") << 24 << 4 << qint64(44100);
        QTest::newRow("bytes per second") << 28 << 4 << qint64(88200);
        QTest::newRow("bytes per frame") << 32 << 2 << qint64(2);
        QTest::newRow("bits per sample") << 34 << 2 << qint64(16);
        QTest::newRow("data size") << 40 << 4 << qint64(2 * 7056);
    }
    void errorToneHeader()
    {
        QFETCH(int, offset);
        QFETCH(int, size);
        QFETCH(qint64, value);
        const QByteArray wav = errorToneWAV();
        // Both widths are widened to qint64, so one value column serves the 2-byte and the 4-byte
        // fields.
        QCOMPARE(size == 4 ? qint64(u32(wav, offset)) : qint64(u16(wav, offset)), value);
    }

    void errorToneShape()
    {
        const QByteArray wav = errorToneWAV();
        // 44 header bytes and 2 * 7056 = 14112 sample bytes.
        QCOMPARE(wav.size(), 14156);
        QCOMPARE(wav.left(4), QByteArray("RIFF"));
        QCOMPARE(wav.mid(8, 8), QByteArray("WAVEfmt "));
        QCOMPARE(wav.mid(36, 4), QByteArray("data"));
        QCOMPARE(sample(wav, 0), std::int16_t(0));
        // The attack ends at sample 220, where the envelope reaches 1; the release reaches
        // 1/1102 at the last sample.
        QCOMPARE(sample(wav, 110), expectedErrorSample(110, 110 / 220.0));
        QCOMPARE(sample(wav, 219), expectedErrorSample(219, 219 / 220.0));
        QCOMPARE(sample(wav, 220), expectedErrorSample(220, 1));
        // The release begins after index 7056 - 1102 = 5954, so this is the last sample at full
        // envelope and the next one is the first to fall.
        QCOMPARE(sample(wav, 5954), expectedErrorSample(5954, 1));
        QCOMPARE(sample(wav, 5955), expectedErrorSample(5955, 1101 / 1102.0));
        QCOMPARE(sample(wav, 7055), expectedErrorSample(7055, 1 / 1102.0));
        std::int16_t peak = 0;
        // std::abs() yields an int here, so std::max needs its type spelled out. At 196 Hz a
        // period is 225 samples, and the full envelope lasts for about 25 of them, so some sample
        // comes close to the crest.
        for (int i = 0; i < 7056; ++i)
            peak = std::max<std::int16_t>(peak, std::abs(sample(wav, i)));
        QVERIFY(peak <= std::int16_t(0.45 * 32767));
        QVERIFY(peak > std::int16_t(0.44 * 32767));
    }

    void wavOfGivenSamples()
    {
        const QByteArray wav = makeWAV({0, 1, -1, 32767, -32768}, 16000);
        QCOMPARE(wav.size(), 44 + 10);
        QCOMPARE(u32(wav, 24), 16000u);
        QCOMPARE(u32(wav, 28), 32000u);
        // Pairs of bytes, low byte first: 0 is 0000, 1 is 0100, -1 is ffff, 32767 is ff7f and
        // -32768 is 0080.
        QCOMPARE(wav.mid(44), QByteArray::fromHex("00000100ffffff7f0080"));
    }

    void toneLengthIsTruncated()
    {
        QCOMPARE(makeToneSamples(440, 0.16, 1).size(), std::size_t(7056));
        QCOMPARE(makeToneSamples(440, 0.00001, 1).size(), std::size_t(0));
        QCOMPARE(makeWAV({}, 44100).size(), 44);
    }
};

QTEST_GUILESS_MAIN(DictationToneTest)
#include "DictationTone_test.moc"
