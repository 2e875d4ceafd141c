// The sound server dies in the middle of a meeting recording and comes back: the recording
// stops with a clear message and its file up to that moment, the device list empties and
// fills again, and the next recording works. Runs a PulseAudio server of its own, so that
// killing it leaves the shared one alone.
#include <csignal>

#include <QElapsedTimer>
#include <QSettings>
#include <QTest>

#include "Recording/AudioRecorder.h"
#include "Recording/DeviceManager.h"
#include "testing/AppEnvironment.h"
#include "testing/AudioTestSignals.h"
#include "Recording/PulseAudioDeviceSystem.h"
#include "Recording/SystemRecorderPlatform.h"
#include "Settings/AppSettings.h"
#include "testing/PulseTestTools.h"
#include "testing/Subprocess.h"
#include "testing/TemporaryFolder.h"
#include "testing/TestEnvironment.h"

using namespace vesk;

namespace {

// The microphone plays 7000 Hz and the speaker 1000 Hz, so the microphone's share of the mixed
// file can be measured by frequency alone.
constexpr double pilotFrequency = 7000, pilotLevel = 0.1;

bool listsTestMic(const DeviceManager &manager)
{
    return std::any_of(manager.devices().begin(), manager.devices().end(),
                       [](const AudioInputDevice &device) { return device.uid == "test_mic"; });
}

} // namespace

class AudioRecorderServerRestartTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        testing::useAppSettingsIn(home_.path());
        // Without a stored gain the recorder uses 5. At 1 the pilot is recorded at its own level
        // of 0.1, which the checks below accept from half that level, 0.05.
        QSettings().setValue("micGain", 1.0f);
        QSettings().setValue("selectedMicrophoneUID", "test_mic");
        settings_ = std::make_unique<AppSettings>();
        server(QStringLiteral("start"));
        // PulseAudio clients read this variable when they connect, so it has to be set before the
        // test creates its device system. The socket path stays the same across the restart.
        qputenv("PULSE_SERVER", QByteArray::fromStdString("unix:" + (serverFolder() / "run/pulse/native").string()));
    }

    // Qt runs this after a failed test too, so no server is left running in the folder that is
    // about to go.
    void cleanupTestCase() { server(QStringLiteral("stop")); }

    void serverKilledAndStartedAgain()
    {
        auto devices = std::make_shared<PulseAudioDeviceSystem>();
        DeviceManager manager(devices, *settings_);
        QVERIFY(listsTestMic(manager));
        AudioRecorder recorder([this] { return home_.path() / "recordings"; },
                               std::make_unique<SystemRecorderPlatform>(devices), *settings_);
        // The callback refers to the manager, which is declared before the recorder and so
        // outlives it.
        recorder.setMicrophoneFallback([&manager](const AudioInputDevice &lost) { return manager.replacementFor(lost); });

        std::filesystem::path first;
        double recorded = 0;
        {
            // Four seconds of tone cover the two-second recording and leave about two for the
            // start. A tone that ended early would look like lost microphone audio.
            testing::BackgroundPlayer mic("test_mic_feed", testing::sine(pilotFrequency, pilotLevel, 48000 * 4));
            testing::BackgroundPlayer speaker("test_speaker", testing::sine(1000, 0.3, 48000 * 4));
            QElapsedTimer clock;
            recorder.start(*manager.deviceForCapture());
            QTRY_VERIFY_WITH_TIMEOUT(recorder.isRecording(), 5000);
            clock.start();
            QTest::qWait(2000);
            ::kill(pid_t(testing::testServerPid(serverFolder())), SIGKILL);
            QTRY_VERIFY_WITH_TIMEOUT(!recorder.isRecording(), 3000);
            // Includes the time until the recorder noticed the dead server, so it is an upper
            // limit for the length of the file.
            recorded = double(clock.elapsed()) / 1000;
            first = *recorder.currentURL();
        }
        QCOMPARE(recorder.lastError(), "The sound server stopped. The recording was saved up to this point.");
        QTRY_VERIFY_WITH_TIMEOUT(manager.devices().isEmpty(), 3000);

        // The file holds everything up to the moment the server died.
        const auto decoded = testing::decodeAudioFile(first);
        // At 48000 samples a second, 96000 decoded samples are 2.0 s.
        const double seconds = double(decoded.size()) / 48000;
        const double kept = testing::toneSeconds(decoded, pilotFrequency, pilotLevel / 2);
        qInfo("server killed: microphone kept %.2f s of %.2f s recorded; file %.2f s", kept, recorded, seconds);
        // The kill comes two seconds after the recording was seen running, so at most about 0.2 s
        // may be missing at the end.
        QVERIFY2(seconds > 1.8 && seconds < recorded + 0.1, qPrintable(QString::number(seconds)));
        QVERIFY2(kept > seconds - 0.3, qPrintable(QString::number(kept)));

        // Back again: the list refills by itself and the next recording works.
        server(QStringLiteral("start"));
        // Nobody tells the manager about the restart. The wait runs the event loop, through which
        // the list has to recover.
        QTRY_VERIFY_WITH_TIMEOUT(listsTestMic(manager), 5000);
        {
            testing::BackgroundPlayer mic("test_mic_feed", testing::sine(pilotFrequency, pilotLevel, 48000 * 2));
            recorder.start(*manager.deviceForCapture());
            QTRY_VERIFY_WITH_TIMEOUT(recorder.isRecording(), 5000);
            QTest::qWait(1500);
            recorder.stop();
        }
        // The message of the killed recording must be gone: a new start clears it.
        QVERIFY2(recorder.lastError().isNull(), qPrintable(recorder.lastError()));
        const auto again = testing::decodeAudioFile(*recorder.currentURL());
        const double keptAgain = testing::toneSeconds(again, pilotFrequency, pilotLevel / 2);
        qInfo("after the restart: microphone kept %.2f s of %.2f s recorded", keptAgain, double(again.size()) / 48000);
        QVERIFY2(keptAgain > 1.2, qPrintable(QString::number(keptAgain)));
    }

private:
    std::filesystem::path serverFolder() const { return home_.path() / "pulse"; }

    // Returns nothing because QVERIFY2 leaves the function with a bare return. A failure is
    // recorded for the running test, but the caller continues with its next line.
    void server(const QString &action)
    {
        const auto result = testing::runProcess(testing::environmentPath("VESK_PULSE_TEST_SERVER"),
                                                {action.toStdString(), serverFolder().string()});
        QVERIFY2(result.exitStatus == 0, result.standardError.c_str());
    }

    testing::TemporaryFolder home_;
    std::unique_ptr<AppSettings> settings_;
};

QTEST_GUILESS_MAIN(AudioRecorderServerRestartTest)
#include "AudioRecorderServerRestart_test.moc"
