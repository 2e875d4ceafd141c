#include <cmath>
#include <fstream>
#include <mutex>
#include <numbers>

#include <QSignalSpy>
#include <QTest>

#include "Dictation/DictationRecorder.h"
#include "Dictation/WavFile.h"
#include "Platform/FakeTimers.h"
#include "Recording/FakeMicCapture.h"
#include "testing/TemporaryFolder.h"

using namespace vesk;

namespace {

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
