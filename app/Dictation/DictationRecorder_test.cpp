#include <cmath>
#include <fstream>
#include <limits>
#include <mutex>
#include <numbers>

#include <QSignalSpy>
#include <QTest>

#include "Dictation/DictationAudioConverter.h"
#include "Dictation/DictationRecorder.h"
#include "Dictation/FFTSpectrum.h"
#include "Dictation/WavFile.h"
#include "Platform/FakeTimers.h"
#include "Recording/FakeMicCapture.h"
#include "testing/TemporaryFolder.h"

using namespace vesk;

namespace {

constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();
constexpr float infinity = std::numeric_limits<float>::infinity();

std::vector<std::int16_t> convertAll(DictationAudioConverter &converter, const std::vector<float> &interleaved,
                                     std::uint32_t channels, std::uint32_t framesPerBuffer,
                                     std::vector<std::size_t> *counts = nullptr)
{
    std::vector<std::int16_t> out;
    const auto frames = std::uint32_t(interleaved.size() / channels);
    for (std::uint32_t at = 0; at < frames; at += framesPerBuffer) {
        const std::uint32_t n = std::min(framesPerBuffer, frames - at);
        const auto samples = converter.convert(interleaved.data() + std::size_t(at) * channels, n);
        out.insert(out.end(), samples.begin(), samples.end());
        if (counts)
            counts->push_back(samples.size());
    }
    return out;
}

/// A sine at 16 kHz as the recorder's samples.
std::vector<std::int16_t> tone16k(double frequency, double amplitude, std::size_t count)
{
    std::vector<std::int16_t> out(count);
    for (std::size_t i = 0; i < count; ++i)
        out[i] = std::int16_t(amplitude * 32767 * std::sin(2 * std::numbers::pi * frequency * double(i) / 16000));
    return out;
}

std::vector<float> band(const FFTSpectrum &meter)
{
    return meter.bands();
}

QByteArray fileBytes(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return QByteArray::fromStdString(std::string(std::istreambuf_iterator<char>(in), {}));
}

platform::AudioPcmBuffer monoBuffer(double rate, const std::vector<float> &samples)
{
    return platform::AudioPcmBuffer::copied({rate, 1, true}, samples.data(), std::uint32_t(samples.size()));
}

} // namespace

class DictationRecorderTest : public QObject {
    Q_OBJECT

private slots:
    // --- the conversion ---------------------------------------------------------------------

    void samplesAreScaledClampedAndTruncated_data()
    {
        QTest::addColumn<float>("value");
        QTest::addColumn<float>("gain");
        QTest::addColumn<int>("expected");
        QTest::newRow("half") << 0.5f << 1.0f << 16383;
        QTest::newRow("negative quarter") << -0.25f << 1.0f << -8191;
        QTest::newRow("full scale") << 1.0f << 1.0f << 32767;
        QTest::newRow("negative full scale") << -1.0f << 1.0f << -32767;
        QTest::newRow("gain 5 clips up") << 0.5f << 5.0f << 32767;
        QTest::newRow("gain 5 clips down") << -0.5f << 5.0f << -32768;
        QTest::newRow("gain 5 in range") << 0.1f << 5.0f << 16383;
        QTest::newRow("gain below 1 counts as 1") << 0.5f << 0.5f << 16383;
        QTest::newRow("not a number is silence") << notANumber << 5.0f << 0;
        QTest::newRow("infinity") << infinity << 1.0f << 32767;
        QTest::newRow("negative infinity") << -infinity << 1.0f << -32768;
    }
    void samplesAreScaledClampedAndTruncated()
    {
        QFETCH(float, value);
        QFETCH(float, gain);
        QFETCH(int, expected);
        // A 16 kHz mono device is copied sample for sample.
        DictationAudioConverter converter(16000, 1, gain, 4096);
        const float samples[] = {0.0f, value};
        const auto out = converter.convert(samples, 2);
        QCOMPARE(out.size(), 2u);
        QCOMPARE(int(out[0]), 0);
        QCOMPARE(int(out[1]), expected);
    }

    // 48 kHz stereo: every third frame, the channels averaged before the gain; the position
    // carries over from buffer to buffer, so nothing is lost where buffers meet.
    void stereo48kHzKeepsEverySample()
    {
        const std::uint32_t frames = 512 * 30;
        std::vector<float> interleaved(2 * frames);
        for (std::uint32_t i = 0; i < frames; ++i) {
            interleaved[2 * i] = float(i % 3000) / 6000.0f;      // left: a ramp
            interleaved[2 * i + 1] = -float(i % 3000) / 12000.0f; // right: minus half of it
        }
        DictationAudioConverter converter(48000, 2, 2.0f, 4096);
        std::vector<std::size_t> counts;
        const auto out = convertAll(converter, interleaved, 2, 512, &counts);
        QCOMPARE(out.size(), std::size_t(frames / 3));
        QCOMPARE(counts[0], 171u);
        QCOMPARE(counts[2], 170u);
        for (std::size_t j = 0; j < out.size(); ++j) {
            const float source = float((3 * j) % 3000);
            const float mono = (source / 6000.0f - source / 12000.0f) / 2;
            QCOMPARE(int(out[j]), int(std::int16_t(mono * 2.0f * 32767.0f)));
        }
    }

    // 44.1 kHz: linear interpolation across buffer seams; one second gives 16000 samples.
    void rate44100InterpolatesAcrossBuffers()
    {
        const std::uint32_t frames = 44100;
        std::vector<float> ramp(frames);
        for (std::uint32_t i = 0; i < frames; ++i)
            ramp[i] = float(i) / frames;
        DictationAudioConverter converter(44100, 1, 1.0f, 4096);
        const auto out = convertAll(converter, ramp, 1, 441);
        QVERIFY2(out.size() >= 15999 && out.size() <= 16001, std::to_string(out.size()).c_str());
        for (std::size_t j = 0; j < out.size(); ++j) {
            const double expected = (double(j) * 44100 / 16000) / frames * 32767;
            QVERIFY2(std::abs(out[j] - expected) <= 1.5, std::to_string(j).c_str());
        }
    }

    // Buffers of one frame: most give nothing, yet the recording keeps its length.
    void oneFrameBuffers()
    {
        DictationAudioConverter converter(44100, 1, 1.0f, 4096);
        const float frame = 0.25f;
        QCOMPARE(converter.convert(&frame, 1).size(), 1u);
        QCOMPARE(converter.convert(&frame, 1).size(), 0u);
        std::size_t total = 1;
        for (int i = 1; i < 44100; ++i)
            total += converter.convert(&frame, 1).size();
        QVERIFY2(total >= 15999 && total <= 16001, std::to_string(total).c_str());
        QCOMPARE(converter.convert(nullptr, 0).size(), 0u);
    }

    // --- the file -------------------------------------------------------------------------

    void wavHeaderBytes_data()
    {
        QTest::addColumn<int>("offset");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("RIFF") << 0 << QByteArray("RIFF");
        QTest::newRow("RIFF size") << 4 << QByteArray("\xa4\x25\x00\x00", 4);  // 36 + 9600
        QTest::newRow("WAVE fmt") << 8 << QByteArray("WAVEfmt ");
        QTest::newRow("fmt size, PCM, mono") << 16 << QByteArray("\x10\x00\x00\x00\x01\x00\x01\x00", 8);
        QTest::newRow("rate 16000") << 24 << QByteArray("\x80\x3e\x00\x00", 4);
        QTest::newRow("32000 bytes a second") << 28 << QByteArray("\x00\x7d\x00\x00", 4);
        QTest::newRow("align 2, 16 bits") << 32 << QByteArray("\x02\x00\x10\x00", 4);
        QTest::newRow("data") << 36 << QByteArray("data");
        QTest::newRow("data size") << 40 << QByteArray("\x80\x25\x00\x00", 4);  // 9600
    }
    void wavHeaderBytes()
    {
        QFETCH(int, offset);
        QFETCH(QByteArray, bytes);
        const QByteArray header = wavHeader(4800, 16000);
        QCOMPARE(header.size(), 44);
        QCOMPARE(header.mid(offset, bytes.size()), bytes);
    }

    void wavWriterFinishesTheSizes()
    {
        testing::TemporaryFolder folder;
        const auto path = folder.path() / "a.wav";
        {
            WavFileWriter writer(path, 16000);
            const std::int16_t first[] = {1, -2, 3};
            const std::int16_t second[] = {-32768, 32767};
            QVERIFY(writer.append(first));
            QVERIFY(writer.append(second));
            QCOMPARE(writer.sampleCount(), 5u);
            QVERIFY(writer.close());
        }
        const QByteArray bytes = fileBytes(path);
        QCOMPARE(bytes.left(44), wavHeader(5, 16000));
        QCOMPARE(bytes.mid(44), QByteArray("\x01\x00\xfe\xff\x03\x00\x00\x80\xff\x7f", 10));
        QVERIFY_THROWS_EXCEPTION(std::system_error, WavFileWriter(folder.path() / "missing" / "b.wav", 16000));

        const std::optional<WavFileInfo> info = readWavFileInfo(path);
        QVERIFY(info);
        QCOMPARE(info->sampleRate, 16000u);
        QCOMPARE(info->channels, 1);
        QCOMPARE(info->frames, 5u);
        std::ofstream(folder.path() / "not.wav") << "RIFF but nothing more";
        QVERIFY(!readWavFileInfo(folder.path() / "not.wav"));
        QVERIFY(!readWavFileInfo(folder.path() / "absent.wav"));
    }

    // --- the level meter --------------------------------------------------------------------

    void bandEdges()
    {
        FFTSpectrum meter(10);
        QCOMPARE(meter.bandEdges(), (std::vector<int>{3, 5, 7, 11, 17, 26, 39, 61, 93, 143, 220}));
    }

    void levels_data()
    {
        QTest::addColumn<double>("frequency");
        QTest::addColumn<double>("amplitude");
        QTest::newRow("silence") << 1000.0 << 0.0;
        QTest::newRow("loud 1 kHz tone") << 1000.0 << 0.5;
        QTest::newRow("quiet 1 kHz tone") << 1000.0 << 0.0005;
        QTest::newRow("loud 4 kHz tone") << 4000.0 << 0.5;
    }
    void levels()
    {
        QFETCH(double, frequency);
        QFETCH(double, amplitude);
        FFTSpectrum meter(10);
        QVERIFY(meter.feed(tone16k(frequency, amplitude, 512 * 4)));
        const std::vector<float> levels = band(meter);
        for (float level : levels)
            QVERIFY(level >= 0 && level <= 1);
        if (amplitude == 0) {
            QCOMPARE(levels, std::vector<float>(10, 0.0f));
            QCOMPARE(meter.peak(), 1.0f);
            return;
        }
        const int toneBand = frequency == 1000 ? 5 : 8;
        const auto loudest = std::max_element(levels.begin(), levels.end()) - levels.begin();
        QCOMPARE(int(loudest), toneBand);
        if (amplitude >= 0.1) {
            QCOMPARE(levels[toneBand], 1.0f);
            QVERIFY(meter.peak() > 1.0f);
        } else {
            // Never normalised up: twice the amplitude reads 2^0.43 times the level.
            QCOMPARE(meter.peak(), 1.0f);
            QVERIFY(levels[toneBand] < 1.0f && levels[toneBand] > 0.0f);
            FFTSpectrum louder(10);
            louder.feed(tone16k(frequency, 2 * amplitude, 512 * 4));
            QVERIFY(std::abs(louder.bands()[toneBand] / levels[toneBand] - std::pow(2.0f, 0.43f)) < 0.01f);
        }
    }

    // Frames of 512 span buffers; the peak falls by 0.853 a frame; reset starts over.
    void framesPeakAndReset()
    {
        FFTSpectrum meter(10);
        const auto loud = tone16k(1000, 0.5, 512);
        QVERIFY(meter.feed(loud));
        const float loudPeak = meter.peak();
        const std::vector<std::int16_t> silence(170, 0);
        QVERIFY(!meter.feed(silence));
        QVERIFY(!meter.feed(silence));
        QVERIFY(!meter.feed(silence));
        QVERIFY(meter.feed(silence));  // 680 samples: the frame completed, 168 wait
        QCOMPARE(meter.peak(), std::max(1.0f, loudPeak * 0.853f));
        QCOMPARE(band(meter), std::vector<float>(10, 0.0f));
        meter.reset();
        QCOMPARE(meter.peak(), 1.0f);
        QVERIFY(!meter.feed(std::vector<std::int16_t>(511, 0)));
        QVERIFY(meter.feed(std::vector<std::int16_t>(1, 0)));
    }

    // --- the recorder -----------------------------------------------------------------------

    void init()
    {
        folder_ = std::make_unique<testing::TemporaryFolder>();
        timers_ = std::make_unique<FakeTimers>();
        mic_ = nullptr;
        startFailure_.reset();
        recorder_ = std::make_unique<DictationRecorder>(DictationRecorder::Platform{
            [this](std::uint32_t deviceID, MicCapture::OnBuffer onBuffer, MicCapture::OnLost onLost) {
                deviceID_ = deviceID;
                auto mic = std::make_unique<FakeMicCapture>(std::move(onBuffer), std::move(onLost));
                mic->startFailure = startFailure_;
                mic_ = mic.get();
                return mic;
            },
            timers_->factory(), folder_->path() / "Vesk-Dictation",
            [] { return QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7, 89)); }});
    }
    void cleanup()
    {
        recorder_.reset();
        folder_.reset();
    }

    void fileName()
    {
        QCOMPARE(DictationRecorder::makeFileName(QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7, 89))),
                 QStringLiteral("Dictation-2026-03-04-050607-089.wav"));
    }

    void failedStarts_data()
    {
        QTest::addColumn<quint32>("deviceID");
        QTest::addColumn<QString>("micFailure");
        QTest::addColumn<bool>("folderIsAFile");
        QTest::addColumn<QString>("expected");
        QTest::newRow("no device") << 0u << QString() << false
                                   << "Audio engine error: no input device (deviceID = 0)";
        QTest::newRow("device cannot be recorded") << 7u << "Select source index=7 → No such entity" << false
                                                   << "Audio engine error: Select source index=7 → No such entity";
        QTest::newRow("file cannot be made") << 7u << QString() << true
                                             << "Failed to create file: create WAV file → Not a directory";
    }
    void failedStarts()
    {
        QFETCH(quint32, deviceID);
        QFETCH(QString, micFailure);
        QFETCH(bool, folderIsAFile);
        QFETCH(QString, expected);
        if (!micFailure.isEmpty())
            startFailure_ = micFailure.toStdString();
        if (folderIsAFile)
            std::ofstream(folder_->path() / "Vesk-Dictation") << "in the way";
        QSignalSpy lastError(recorder_.get(), &DictationRecorder::lastErrorChanged);
        try {
            recorder_->start(AudioInputDevice{deviceID, "uid", "Mic", true});
            QFAIL("start() succeeded");
        } catch (const DictationRecorderError &error) {
            QCOMPARE(error.description(), expected);
        }
        QCOMPARE(recorder_->lastError(), expected);
        QCOMPARE(lastError.size(), 1);
        QVERIFY(!recorder_->isRecording());
        QVERIFY(!recorder_->currentURL());
        QCOMPARE(timers_->activeCount(), 0u);
        if (!folderIsAFile)
            QVERIFY(std::filesystem::is_empty(folder_->path() / "Vesk-Dictation"));
        // The next good start clears the error.
        startFailure_.reset();
        std::filesystem::remove(folder_->path() / "Vesk-Dictation");
        recorder_->start(AudioInputDevice{7, "uid", "Mic", true});
        QCOMPARE(recorder_->lastError(), QString());
    }

    // Every chunk captured before stop() has reached the callback when stop() returns, and the
    // chunks are the file's samples; chunks before the callback was set are only written.
    void chunksFileAndLength_data()
    {
        QTest::addColumn<int>("samples");
        QTest::addColumn<bool>("kept");
        QTest::newRow("4799 samples: too short") << 4799 << false;
        QTest::newRow("4800 samples: kept") << 4800 << true;
    }
    void chunksFileAndLength()
    {
        QFETCH(int, samples);
        QFETCH(bool, kept);
        recorder_->setMicGain(0.5f);  // records at 1
        recorder_->start(AudioInputDevice{7, "uid", "Mic", true});
        QCOMPARE(deviceID_, 7u);
        QVERIFY(recorder_->isRecording());
        const auto path = *recorder_->currentURL();
        QCOMPARE(path, folder_->path() / "Vesk-Dictation" / "Dictation-2026-03-04-050607-089.wav");
        // The same start again changes nothing.
        recorder_->start(AudioInputDevice{8, "uid", "Mic", true});
        QCOMPARE(deviceID_, 7u);

        std::vector<float> signal(samples);
        for (int i = 0; i < samples; ++i)
            signal[i] = float(i % 100) / 200.0f;
        mic_->deliver(monoBuffer(16000, {signal.begin(), signal.begin() + 100}));
        std::mutex mutex;
        QByteArray streamed;
        int chunks = 0;
        recorder_->setOnAudioChunk([&](const QByteArray &chunk) {
            std::lock_guard lock(mutex);
            streamed += chunk;
            ++chunks;
        });
        for (int at = 100; at < samples; at += 256)
            mic_->deliver(monoBuffer(16000, {signal.begin() + at, signal.begin() + std::min(at + 256, samples)}));
        // Too long a buffer is dropped whole.
        mic_->deliver(monoBuffer(16000, std::vector<float>(4097, 0.5f)));

        const std::optional<std::filesystem::path> file = recorder_->stop();
        {
            std::lock_guard lock(mutex);
            QCOMPARE(chunks, (samples - 100 + 255) / 256);
            QCOMPARE(streamed.size(), 2 * (samples - 100));
        }
        QVERIFY(!recorder_->isRecording());
        QVERIFY(!recorder_->currentURL());
        if (!kept) {
            QVERIFY(!file);
            QVERIFY(!std::filesystem::exists(path));
            return;
        }
        QCOMPARE(file, std::optional(path));
        const QByteArray bytes = fileBytes(path);
        QCOMPARE(bytes.left(44), wavHeader(std::uint32_t(samples), 16000));
        QCOMPARE(bytes.mid(44 + 200), streamed);
        for (int i = 0; i < samples; ++i)
            QCOMPARE(reinterpret_cast<const std::int16_t *>(bytes.constData() + 44)[i],
                     std::int16_t(signal[i] * 32767.0f));
        // The callback was cleared: a new recording delivers nothing to it.
        recorder_->start(AudioInputDevice{7, "uid", "Mic", true});
        mic_->deliver(monoBuffer(16000, std::vector<float>(256, 0.1f)));
        recorder_->stop();
        QCOMPARE(chunks, (samples - 100 + 255) / 256);
    }

    // The meter reaches `spectrum` on the 0.1 s tick, and goes back to zeros at stop.
    void spectrumIsPublishedOnTheTick()
    {
        recorder_->start(AudioInputDevice{7, "uid", "Mic", true});
        QSignalSpy changed(recorder_.get(), &DictationRecorder::spectrumChanged);
        std::vector<float> tone(4800);
        for (std::size_t i = 0; i < tone.size(); ++i)
            tone[i] = float(0.5 * std::sin(2 * std::numbers::pi * 1000 * double(i) / 16000));
        for (std::size_t at = 0; at < tone.size(); at += 1600)
            mic_->deliver(monoBuffer(16000, {tone.begin() + at, tone.begin() + at + 1600}));
        QCOMPARE(recorder_->spectrum(), QList<float>(10, 0.0f));
        timers_->advance(std::chrono::milliseconds(99));
        QCOMPARE(changed.size(), 0);
        timers_->advance(std::chrono::milliseconds(1));
        QCOMPARE(changed.size(), 1);
        QCOMPARE(recorder_->spectrum().size(), 10);
        QCOMPARE(recorder_->spectrum()[5], 1.0f);
        // Nothing new: no notification.
        timers_->advance(std::chrono::milliseconds(100));
        QCOMPARE(changed.size(), 1);

        QVERIFY(recorder_->stop());
        QCOMPARE(recorder_->spectrum(), QList<float>(10, 0.0f));
        QCOMPARE(changed.size(), 2);
        QCOMPARE(timers_->activeCount(), 0u);
        // Not recording: nothing to stop.
        QVERIFY(!recorder_->stop());
    }

private:
    std::unique_ptr<testing::TemporaryFolder> folder_;
    std::unique_ptr<FakeTimers> timers_;
    std::unique_ptr<DictationRecorder> recorder_;
    FakeMicCapture *mic_ = nullptr;
    std::optional<std::string> startFailure_;
    std::uint32_t deviceID_ = 0;
};

QTEST_GUILESS_MAIN(DictationRecorderTest)
#include "DictationRecorder_test.moc"
