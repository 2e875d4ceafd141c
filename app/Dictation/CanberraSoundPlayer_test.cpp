#include <filesystem>
#include <functional>
#include <mutex>
#include <vector>

#include <QScopeGuard>
#include <QTest>

#include "Dictation/CanberraSoundPlayer.h"
#include "testing/AudioTestSignals.h"
#include "testing/TemporaryFolder.h"
#include "Platform/Pulse/PulseRecordStream.h"

using namespace vesk;

// The cues played into the tests' own PulseAudio server (fixture PulseAudioServer) and heard
// back on its output's monitor.
class CanberraSoundPlayerTest : public QObject {
    Q_OBJECT

private:
    /// What the default output played while `play` ran and for a second after it.
    std::vector<float> heard(const std::function<void()> &play)
    {
        std::mutex mutex;
        std::vector<float> samples;
        platform::PulseContext pulse("vesk-sound-test");
        platform::PulseRecordStream stream(
            pulse, "test_speaker.monitor", 48000, 1, std::chrono::milliseconds(10),
            [&](const float *data, std::uint32_t frames) {
                std::lock_guard lock(mutex);
                samples.insert(samples.end(), data, data + frames);
            },
            [](const std::string &) {});
        play();
        QTest::qWait(1200);
        std::lock_guard lock(mutex);
        return samples;
    }

private slots:
    void initTestCase() { QVERIFY2(qEnvironmentVariableIsSet("PULSE_SERVER"), "needs the PulseAudioServer fixture"); }

    // The tone is played from memory: no file stays in the temporary folder, which the
    // program's quit (without unwinding) would leave behind.
    void errorCueIsTheLowTone()
    {
        testing::TemporaryFolder temporary;
        qputenv("TMPDIR", QByteArray::fromStdString(temporary.path().string()));
        const auto restored = qScopeGuard([] { qunsetenv("TMPDIR"); });
        CanberraSoundPlayer player;
        const std::vector<float> samples = heard([&] { player.playError(); });
        QVERIFY(std::filesystem::is_empty(temporary.path()));
        // 0.16 s of 196 Hz at 0.45 somewhere in what was heard.
        double loudest = 0;
        for (std::size_t start = 0; start + 4800 <= samples.size(); start += 2400)
            loudest = std::max(loudest, testing::toneAmplitude(samples.data() + start, 4800, 196));
        QVERIFY2(loudest > 0.3, qPrintable(QString::number(loudest)));
    }

    void themeSoundsArePlayed()
    {
        CanberraSoundPlayer player;
        const std::vector<float> start = heard([&] { player.playStart(); });
        QVERIFY(testing::power(start.data(), start.size()) > 1e-5);
        const std::vector<float> done = heard([&] { player.playDone(); });
        QVERIFY(testing::power(done.data(), done.size()) > 1e-5);
    }

    void missingSoundPlaysNothing()
    {
        CanberraSoundPlayer player("no-such-sound", "no-such-sound-either");
        const std::vector<float> samples = heard([&] {
            player.playStart();
            player.playDone();
        });
        QVERIFY(!samples.empty());
        QCOMPARE(testing::power(samples.data(), samples.size()), 0.0);
    }
};

QTEST_GUILESS_MAIN(CanberraSoundPlayerTest)
#include "CanberraSoundPlayer_test.moc"
