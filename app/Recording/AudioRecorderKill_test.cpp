// A recording survives the death of its process: the file is written in fragments of about
// one second, so a process killed while recording leaves a playable file.
#include <csignal>
#include <thread>

#include <QProcess>
#include <QTest>

#include "testing/AudioTestSignals.h"
#include "testing/PulseTestTools.h"
#include "testing/TemporaryFolder.h"
#include "testing/TestEnvironment.h"

using namespace vesk;

class AudioRecorderKillTest : public QObject {
    Q_OBJECT

private slots:
    void killedWhileRecordingLeavesAPlayableFile()
    {
        testing::TemporaryFolder home;
        QProcess probe;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Gives the probe its own data and configuration folders, so it leaves those of the user
        // running the test alone.
        environment.insert("XDG_DATA_HOME", QString::fromStdString((home.path() / "data").string()));
        environment.insert("XDG_CONFIG_HOME", QString::fromStdString((home.path() / "config").string()));
        probe.setProcessEnvironment(environment);
        // Error output goes straight to the test's log, which leaves standard output to the line
        // read below.
        probe.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        probe.start(QString::fromStdString(testing::environmentPath("VESK_RECORDER_PROBE")), {});
        QVERIFY(probe.waitForStarted());
        QVERIFY(probe.waitForReadyRead(10000));
        const QString line = QString::fromUtf8(probe.readLine()).trimmed();
        QVERIFY2(line.startsWith("recording "), qPrintable(line));
        // The prefix "recording " is 10 characters long; the rest of the line is the file's path.
        const std::filesystem::path file = line.mid(10).toStdString();

        // Three seconds of tone outlast the 2.6 s wait, so it still sounds when the process is
        // killed.
        const auto tone = testing::sine(1000, 0.4, 48000 * 3);
        std::thread speaker([&] { testing::playToSink("test_speaker", tone); });
        QTest::qWait(2600);
        ::kill(pid_t(probe.processId()), SIGKILL);
        QVERIFY(probe.waitForFinished(5000));
        // Confirms that the signal ended the probe; a normal exit could have closed the file
        // properly and proved nothing.
        QCOMPARE(probe.exitStatus(), QProcess::CrashExit);
        speaker.join();

        // Everything up to the last whole fragment plays, tone included.
        const auto decoded = testing::decodeAudioFile(file);
        const double seconds = double(decoded.size()) / 48000;
        qInfo("%.3f s playable after the kill", seconds);
        // Of about 2.6 s, up to one unfinished fragment of a second may be lost. Passing this also
        // guarantees the 24000 samples read from the end below.
        QVERIFY2(seconds >= 1.5, qPrintable(QString::number(seconds)));
        QVERIFY2(seconds <= 2.8, qPrintable(QString::number(seconds)));
        const double toneLevel = testing::toneAmplitude(decoded.data() + decoded.size() - 24000, 24000, 1000);
        QVERIFY2(std::abs(toneLevel - 0.4) < 0.06, qPrintable(QString::number(toneLevel)));
    }
};

QTEST_GUILESS_MAIN(AudioRecorderKillTest)
#include "AudioRecorderKill_test.moc"
