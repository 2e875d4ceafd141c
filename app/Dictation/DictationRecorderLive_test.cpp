#include <fstream>
#include <mutex>

#include <QElapsedTimer>
#include <QTest>

#include "Dictation/DictationRecorder.h"
#include "Dictation/WavFile.h"
#include "Recording/PulseAudioDeviceSystem.h"
#include "testing/AudioTestSignals.h"
#include "testing/PulseTestTools.h"
#include "testing/TemporaryFolder.h"

using namespace vesk;

// A dictation recorded from the tests' own PulseAudio microphone (fixture PulseAudioServer):
// a 48 kHz mono source, fed with a tone while the recording runs.
class DictationRecorderLiveTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY2(qEnvironmentVariableIsSet("PULSE_SERVER"), "needs the PulseAudioServer fixture"); }

    void recordsTheMicrophoneForAsLongAsItRuns()
    {
        std::optional<AudioInputDevice> microphone;
        for (const AudioInputDevice &device : PulseAudioDeviceSystem().inputDevices())
            if (device.uid == QLatin1String("test_mic"))
                microphone = device;
        QVERIFY(microphone);

        testing::TemporaryFolder folder;
        DictationRecorder::Platform platform = DictationRecorder::Platform::system();
        platform.tempFolder = folder.path() / "Vesk-Dictation";
        DictationRecorder recorder(platform);
        std::mutex mutex;
        QByteArray streamed;
        recorder.setOnAudioChunk([&](const QByteArray &chunk) {
            std::lock_guard lock(mutex);
            streamed += chunk;
        });

        recorder.setMicGain(5.0f);
        recorder.start(*microphone);
        QElapsedTimer recording;
        recording.start();
        {
            // 0.1 of full scale at a gain of 5: half scale in the file.
            testing::BackgroundPlayer player("test_mic_feed", testing::sine(1000, 0.1, 48000));
            QTRY_VERIFY_WITH_TIMEOUT(recorder.spectrum().value(5) == 1.0f, 5000);
        }
        QTest::qWait(int(std::max<qint64>(0, 1500 - recording.elapsed())));
        const double seconds = double(recording.nsecsElapsed()) / 1e9;
        const std::optional<std::filesystem::path> file = recorder.stop();
        QVERIFY(file);

        const std::optional<WavFileInfo> info = readWavFileInfo(*file);
        QVERIFY(info);
        QCOMPARE(info->sampleRate, 16000u);
        QCOMPARE(info->channels, 1);
        const double duration = double(info->frames) / 16000;
        qInfo("recorded %.3f s in %.3f s", duration, seconds);
        // At most one buffer of 4096 frames (85 ms at 48 kHz) beyond the time between start and
        // stop; at most what the sound server still held at stop short of it.
        QVERIFY2(duration <= seconds + 0.09 && duration >= seconds - 0.15, qPrintable(QString::number(duration)));

        std::ifstream in(*file, std::ios::binary);
        const std::string bytes(std::istreambuf_iterator<char>(in), {});
        {
            std::lock_guard lock(mutex);
            QCOMPARE(streamed, QByteArray::fromStdString(bytes.substr(44)));
        }
        std::vector<float> samples(info->frames);
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] = float(reinterpret_cast<const std::int16_t *>(bytes.data() + 44)[i]) / 32768.0f;
        const double toneSeconds = testing::toneSeconds(samples, 1000, 0.4, 16000);
        QVERIFY2(toneSeconds > 0.8, qPrintable(QString::number(toneSeconds)));
        QCOMPARE(recorder.spectrum(), QList<float>(10, 0.0f));
    }
};

QTEST_GUILESS_MAIN(DictationRecorderLiveTest)
#include "DictationRecorderLive_test.moc"
