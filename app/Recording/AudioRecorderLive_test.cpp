// A meeting recorded on the tests' own PulseAudio server: a tone plays on the speaker sink,
// speech-like sound reaches the microphone; the finished file is decoded and registered.
#include <cmath>
#include <thread>

#include <QElapsedTimer>
#include <QSettings>
#include <QTest>

#include "Database/DatabaseManager.h"
#include "Files/RecordingsManager.h"
#include "Recording/AudioRecorder.h"
#include "Recording/PulseAudioDeviceSystem.h"
#include "Recording/SystemRecorderPlatform.h"
#include "Settings/AppSettings.h"
#include "Storage/StorageManager.h"
#include "testing/AppEnvironment.h"
#include "testing/AudioTestSignals.h"
#include "testing/PulseTestTools.h"
#include "testing/Subprocess.h"
#include "testing/TemporaryFolder.h"
#include "testing/TestEnvironment.h"

using namespace vesk;

class AudioRecorderLiveTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        testing::useAppSettingsIn(home_.path());
        QSettings().setValue("micGain", 1.0f);
        settings_ = std::make_unique<AppSettings>();
    }

    void recordsAMeeting()
    {
        const std::filesystem::path dataHome = home_.path() / "data";
        qputenv("XDG_DATA_HOME", QByteArray::fromStdString(dataHome.string()));
        StorageManager storage;
        QCOMPARE(storage.root(), dataHome / "Vesk");
        DatabaseManager database(storage.databaseURL());
        MediaRepository repository(database.dbQueue());
        RecordingsManager recordings(repository, storage.root());

        auto devices = std::make_shared<PulseAudioDeviceSystem>();
        std::optional<AudioInputDevice> microphone;
        for (const auto &device : devices->inputDevices()) {
            if (device.uid == "test_mic")
                microphone = device;
        }
        QVERIFY(microphone);
        AudioRecorder recorder([&storage] { return storage.recordingsFolder(); },
                               std::make_unique<SystemRecorderPlatform>(devices), *settings_);
        QCOMPARE(recorder.micGain(), 1.0f);

        const std::size_t played = 4 * 48000;
        const auto tone = testing::sine(1000, 0.4, played);
        const auto speech = testing::speechLike(played, 11);
        // The recording runs from the press of start to the press of stop, three seconds later.
        QElapsedTimer recording;
        recorder.setLevelsShown(true);
        recording.start();
        recorder.start(*microphone);
        // A quarter second ahead in the server, so that a player thread held back by a busy
        // machine leaves no gap in what is played.
        std::thread speaker([&] { testing::playToSink("test_speaker", tone, 250); });
        std::thread mic([&] { testing::playToSink("test_mic_feed", speech, 250); });
        QTRY_VERIFY_WITH_TIMEOUT(recorder.isRecording(), 2000);
        // No later than this the captures had started (the check looks every 50 ms).
        const double started = double(recording.nsecsElapsed()) / 1e9;
        QTest::qWait(int(3000 - recording.elapsed()));
        QVERIFY(recorder.micLevel() > 0.0f || recorder.systemLevel() > 0.0f);
        recorder.stop();
        const double seconds = double(recording.nsecsElapsed()) / 1e9;
        speaker.join();
        mic.join();
        QVERIFY2(recorder.lastError().isNull(), qPrintable(recorder.lastError()));

        // The file decodes and lasts as long as the recording ran: within one AAC frame above,
        // and below by no more than the captures took to start (a busy machine starts them
        // late) and their first buffers take to arrive.
        const std::filesystem::path file = *recorder.currentURL();
        const auto decoded = testing::decodeAudioFile(file);
        const double duration = double(decoded.size()) / 48000;
        qInfo("recorded %.3f s in %.3f s, the captures started within %.3f s", duration, seconds, started);
        const double frame = 1024.0 / 48000;
        QVERIFY2(duration <= seconds + frame + 0.01 && duration >= seconds - started - 0.1,
                 qPrintable(QString::number(duration)));

        // Both signals are in it: the speaker's tone at its level, and the microphone's sound
        // as power beside the tone. The tone is measured where it was played: its player may
        // start late on a busy machine. It begins with the first 100 ms it holds at half its level.
        const std::size_t block = 960, settle = 2 * block, endMargin = 4800;
        std::size_t toneStart = decoded.size(), heard = 0;
        for (std::size_t at = 0; at + block <= decoded.size() && toneStart == decoded.size(); at += block) {
            heard = testing::toneAmplitude(decoded.data() + at, block, 1000) >= 0.2 ? heard + 1 : 0;
            if (heard == 5)
                toneStart = at - 4 * block;
        }
        QVERIFY2(toneStart + settle + endMargin + 24000 <= decoded.size(),
                 qPrintable(QString("the tone starts at %1 s of %2 s").arg(double(toneStart) / 48000).arg(duration)));
        qInfo("the tone starts at %.3f s", double(toneStart) / 48000);
        const std::size_t from = toneStart + settle;
        const std::size_t count = std::min<std::size_t>(96000, decoded.size() - endMargin - from);
        const double toneLevel = testing::toneAmplitude(decoded.data() + from, count, 1000);
        QVERIFY2(std::abs(toneLevel - 0.4) < 0.06, qPrintable(QString::number(toneLevel)));
        const double rest = testing::power(decoded.data() + from, count) - toneLevel * toneLevel / 2;
        const double speechPower = testing::power(speech.data() + from, count);
        qInfo("microphone power %g, played %g", rest, speechPower);
        QVERIFY2(rest > 0.5 * speechPower, qPrintable(QString("%1 of %2").arg(rest).arg(speechPower)));

        // Registered as the recording screen does it, the library and `vesk list` show it.
        recordings.registerFinishedRecording(file, true);
        QTRY_COMPARE(recordings.recordings().size(), 1);
        const Recording &entry = recordings.recordings()[0];
        QVERIFY(std::abs(entry.duration - duration) < 0.05);
        const auto listed = testing::runProcess(testing::environmentPath("VESK_CLI"),
                                                {"list", "--kind", "recording", "--json"},
                                                {{"XDG_DATA_HOME", dataHome.string()}});
        QCOMPARE(listed.exitStatus, 0);
        QVERIFY2(listed.standardOutput.find(entry.idText().toStdString()) != std::string::npos,
                 listed.standardOutput.c_str());
        QVERIFY2(listed.standardOutput.find(file.filename().string()) != std::string::npos
                     || listed.standardOutput.find("recording") != std::string::npos,
                 listed.standardOutput.c_str());
    }

    // An idle output can take a moment before its monitor delivers: the microphone audio of
    // that moment is still in the file, ahead of the mix.
    void lateSystemAudioKeepsTheFirstSecondOfMicrophone()
    {
        auto devices = std::make_shared<PulseAudioDeviceSystem>();
        std::optional<AudioInputDevice> microphone;
        for (const auto &device : devices->inputDevices()) {
            if (device.uid == "test_mic")
                microphone = device;
        }
        QVERIFY(microphone);
        const std::filesystem::path folder = home_.path() / "late";
        AudioRecorder recorder([folder] { return folder; },
                               std::make_unique<LateSystemAudio>(std::make_unique<SystemRecorderPlatform>(devices)),
                               *settings_);

        const auto speech = testing::speechLike(3 * 48000, 5);
        std::thread mic;
        recorder.start(*microphone);
        mic = std::thread([&] { testing::playToSink("test_mic_feed", speech); });
        QTRY_VERIFY_WITH_TIMEOUT(recorder.isRecording(), 5000);   // after the late start
        QTest::qWait(1000);
        recorder.stop();
        mic.join();

        const auto decoded = testing::decodeAudioFile(*recorder.currentURL());
        const double seconds = double(decoded.size()) / 48000;
        qInfo("recorded %.3f s with system audio 1.5 s late", seconds);
        QVERIFY2(seconds > 2.3, qPrintable(QString::number(seconds)));
        const double firstSecond = testing::power(decoded.data(), 48000);
        const double played = testing::power(speech.data(), 48000);
        QVERIFY2(firstSecond > 0.5 * played, qPrintable(QString("%1 of %2").arg(firstSecond).arg(played)));
    }

private:
    /// The desktop's platform, with a system capture that starts 1.5 s late.
    class LateSystemAudio final : public RecorderPlatform {
    public:
        explicit LateSystemAudio(std::unique_ptr<RecorderPlatform> platform) : platform_(std::move(platform)) {}
        std::unique_ptr<MicCapture> makeMicCapture(std::uint32_t id, MicCapture::OnBuffer onBuffer,
                                                   MicCapture::OnLost onLost) override
        {
            return platform_->makeMicCapture(id, std::move(onBuffer), std::move(onLost));
        }
        std::unique_ptr<SystemAudioCapture> makeSystemCapture(double rate, std::uint32_t channels,
                                                              SystemAudioCapture::OnBuffer onBuffer,
                                                              SystemAudioCapture::OnError onError) override
        {
            return std::make_unique<Late>(platform_->makeSystemCapture(rate, channels, std::move(onBuffer), std::move(onError)));
        }
        std::unique_ptr<EchoCanceller> makeEchoCanceller(int rate) override { return platform_->makeEchoCanceller(rate); }
        AudioOutputRoute currentRoute() override { return platform_->currentRoute(); }
        std::unique_ptr<media::AudioFileWriter> createFile(const std::filesystem::path &path) override
        {
            return platform_->createFile(path);
        }
        std::optional<std::uintmax_t> freeSpace(const std::filesystem::path &folder) override
        {
            return platform_->freeSpace(folder);
        }
        QDateTime now() override { return platform_->now(); }
        std::unique_ptr<Timer> makeTimer(std::function<void()> onTimeout) override
        {
            return platform_->makeTimer(std::move(onTimeout));
        }
        void preventDisplaySleep(const QString &) override {}
        void allowDisplaySleep() override {}

    private:
        class Late final : public SystemAudioCapture {
        public:
            explicit Late(std::unique_ptr<SystemAudioCapture> capture) : capture_(std::move(capture)) {}
            void start() override
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(1500));
                capture_->start();
            }
            void stop() override { capture_->stop(); }

        private:
            std::unique_ptr<SystemAudioCapture> capture_;
        };
        std::unique_ptr<RecorderPlatform> platform_;
    };

    testing::TemporaryFolder home_;
    std::unique_ptr<AppSettings> settings_;
};

QTEST_GUILESS_MAIN(AudioRecorderLiveTest)
#include "AudioRecorderLive_test.moc"
