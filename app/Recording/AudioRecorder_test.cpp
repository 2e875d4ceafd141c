/*
 * Runs the recorder through starts, stops, swaps, losses and failures with fake captures, files
 * and timers instead of sound hardware. Each test builds a Rig, sets failures on its platform,
 * starts, then pushes buffers or losses into the newest captures and looks at the written samples,
 * the error text and the log. A start finishes through the event loop, so the captures may be used
 * only after waiting for it. Stops and swaps asked for by the test take effect before the call
 * returns, while reports from captures need another wait. Settings and the log sink are shared by
 * the tests and emptied before each one.
 */
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <atomic>
#include <thread>

#include "Recording/AudioRecorder.h"
#include "Log/Log.h"
#include "Recording/FakeRecorderPlatform.h"
#include "Settings/AppSettings.h"
#include "testing/TemporaryFolder.h"

using namespace vesk;
using platform::AudioPcmBuffer;

namespace {

const AudioInputDevice builtInMic{7, "test_mic", "Test Mic", true};

// Mono at 48 kHz, so 480 frames are 10 ms. With every sample equal, the peak and the average level
// are both the given value, and tests can compare levels and file samples with it directly.
AudioPcmBuffer constant(float value, std::uint32_t frames)
{
    return {{48000, 1, false}, frames, std::vector<float>(frames, value)};
}

/// A recorder on a fake platform, recording into a temporary folder.
struct Rig {
    // Members are destroyed in reverse order, so the recorder goes first, while the folder it
    // writes to and the settings it refers to still exist.
    testing::TemporaryFolder folder;
    AppSettings settings;
    // Not owned: it points into the recorder's platform and dangles once the recorder is gone.
    FakeRecorderPlatform *platform = nullptr;
    std::unique_ptr<AudioRecorder> recorder;

    Rig()
    {
        auto fake = std::make_unique<FakeRecorderPlatform>();
        // Taken before the move below, which leaves the unique pointer empty.
        platform = fake.get();
        // The folder callback holds this Rig's address, so a Rig has to stay where it was built.
        recorder = std::make_unique<AudioRecorder>([this] { return folder.path() / "recordings"; }, std::move(fake),
                                                   settings);
    }
    std::filesystem::path file(const char *name) const { return folder.path() / "recordings" / name; }

    /// Starts and waits until the start has ended either way.
    void start(const AudioInputDevice &device = builtInMic)
    {
        // A start that is under way shows as starting as soon as this call returns, so the wait
        // below cannot end too early. The wait also runs the event loop, which delivers the
        // outcome.
        recorder->start(device);
        QTRY_VERIFY_WITH_TIMEOUT(!recorder->isStarting(), 5000);
    }
    // The newest capture. After a swap or a second start this is a different object than before,
    // so fetch it again instead of keeping the reference. At least one capture must have been
    // created, and the same goes for the two accessors below.
    FakeMicCapture &mic() { return *platform->mics.back(); }
    FakeSystemAudioCapture &system() { return *platform->systems.back(); }
    media::FakeAudioFileWriter &writtenFile() { return *platform->files.back(); }
};

} // namespace

class AudioRecorderTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Vesk"));
        QCoreApplication::setApplicationName(QStringLiteral("Vesk"));
        // Has to come before the first QSettings object, so that the tests read and write below
        // the temporary folder instead of the user's own configuration.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(settings_.path().string()));
        log::addSink(sink_);
    }
    void init()
    {
        // Qt calls init() before each row of a data table as well, so a gain stored by one row
        // cannot decide the result of the next.
        QSettings().clear();
        sink_->clear();
    }

    void micGainFromTheSetting_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<float>("gain");
        // Zero and negative values count as not set when read, and give the default of 5 just like
        // a missing one.
        QTest::newRow("absent") << QVariant() << 5.0f;
        QTest::newRow("zero") << QVariant(0.0f) << 5.0f;
        QTest::newRow("negative") << QVariant(-1.0f) << 5.0f;
        QTest::newRow("stored") << QVariant(2.5f) << 2.5f;
    }
    void micGainFromTheSetting()
    {
        QFETCH(QVariant, stored);
        QFETCH(float, gain);
        if (stored.isValid())
            QSettings().setValue("micGain", stored);
        // Built after the value is stored, so the recorder meets it as a setting left by an
        // earlier run.
        Rig rig;
        QCOMPARE(rig.recorder->micGain(), gain);
        QCOMPARE(rig.recorder->systemGain(), 1.0f);

        QSignalSpy changed(rig.recorder.get(), &AudioRecorder::micGainChanged);
        rig.recorder->setMicGain(3.0f);
        // Setting the same gain again must not signal: two calls, one change.
        rig.recorder->setMicGain(3.0f);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(QSettings().value("micGain").toFloat(), 3.0f);
        // Stored as it is, although a recorder that finds a negative gain in the settings uses 5,
        // as the row above shows.
        rig.recorder->setMicGain(-2.0f);   // not clamped
        QCOMPARE(QSettings().value("micGain").toFloat(), -2.0f);
    }

    void startsAndStops()
    {
        Rig rig;
        QSignalSpy recording(rig.recorder.get(), &AudioRecorder::isRecordingChanged);
        rig.start();
        QVERIFY(rig.recorder->isRecording());
        QCOMPARE(recording.count(), 1);
        QCOMPARE(*rig.recorder->currentURL(), rig.file("Meeting-2025-03-03-090507.m4a"));
        QVERIFY(rig.recorder->lastError().isNull());
        QVERIFY(rig.platform->displaySleepPrevented);
        QCOMPARE(rig.platform->displaySleepReason, "Recording meeting audio");
        QVERIFY(rig.mic().running);
        QVERIFY(rig.system().running);

        // Levels are handed over only while shown; without this call the two waits below would
        // time out.
        rig.recorder->setLevelsShown(true);
        rig.mic().deliver(constant(0.1f, 480));
        rig.system().deliver(constant(0.2f, 480));
        QTRY_VERIFY(rig.recorder->micLevel() > 0.09f);
        QTRY_VERIFY(rig.recorder->systemLevel() > 0.19f);
        // Two blocks of 480 frames went in and 480 samples came out: microphone and system audio
        // are mixed into one track, not written one after the other.
        QCOMPARE(rig.writtenFile().samples.size(), std::size_t(480));

        rig.recorder->stop();
        // The file is finished when stop() returns.
        QVERIFY(rig.writtenFile().closed);
        QVERIFY(!rig.recorder->isRecording());
        QCOMPARE(rig.recorder->micLevel(), 0.0f);
        QCOMPARE(rig.recorder->systemLevel(), 0.0f);
        QVERIFY(!rig.platform->displaySleepPrevented);
        // The address of the finished file stays available after the stop, so a caller can still
        // open it.
        QCOMPARE(*rig.recorder->currentURL(), rig.file("Meeting-2025-03-03-090507.m4a"));
        QVERIFY(sink_->contains("stop: micEverFired=true systemEverFired=true"));
        QVERIFY(sink_->contains("start requested: device=Test Mic uid=test_mic id=7 builtIn=true"));
    }

    void echoCancellationByRoute_data()
    {
        // Four routes fall into two groups: an external output is treated like speakers and an
        // unknown one like headphones. The log names only the group, which is why two rows share
        // each line.
        QTest::addColumn<AudioOutputRoute>("route");
        QTest::addColumn<int>("cancellers");
        QTest::addColumn<QString>("line");
        QTest::newRow("speakers") << AudioOutputRoute::speakers << 1 << "echo cancellation ON — output on speakers";
        QTest::newRow("external") << AudioOutputRoute::external << 1 << "echo cancellation ON — output on speakers";
        QTest::newRow("headphones") << AudioOutputRoute::headphones << 0 << "echo cancellation off — output on headphones";
        QTest::newRow("unknown") << AudioOutputRoute::unknown << 0 << "echo cancellation off — output on headphones";
    }
    void echoCancellationByRoute()
    {
        QFETCH(AudioOutputRoute, route);
        QFETCH(int, cancellers);
        QFETCH(QString, line);
        Rig rig;
        rig.platform->route = route;
        rig.start();
        QCOMPARE(rig.platform->echoCancellers, cancellers);
        QVERIFY(sink_->contains(line.toStdString()));
    }

    void refusesASecondStart()
    {
        Rig rig;
        // The event loop does not run between these two calls, so the second is certain to meet a
        // start that is still under way.
        rig.recorder->start(builtInMic);
        rig.recorder->start(builtInMic);   // while the first is still starting
        QTRY_VERIFY(rig.recorder->isRecording());
        // Gives a wrongly accepted second start time to create its capture before the counts are
        // checked.
        QTest::qWait(50);
        QCOMPARE(rig.platform->mics.size(), std::size_t(1));
        QCOMPARE(rig.platform->files.size(), std::size_t(1));

        rig.system().fail("should stay");   // sets lastError and stops
        QTRY_VERIFY(!rig.recorder->isRecording());
        // This start clears the error of the failure above. If the refused start below set an
        // error of its own, the null check at the end would find it.
        rig.start();
        QVERIFY(rig.recorder->isRecording());
        rig.recorder->start(builtInMic);   // while recording: nothing, lastError unchanged
        QTest::qWait(50);
        QCOMPARE(rig.platform->mics.size(), std::size_t(2));
        QVERIFY(rig.recorder->lastError().isNull());
    }

    void startsInTheSameSecondKeepEarlierRecordings()
    {
        Rig rig;
        rig.start();
        rig.recorder->stop();
        rig.start();
        rig.recorder->stop();
        // The fake platform's time stands still, so both recordings get the same name, and the
        // second receives the suffix -2 instead of overwriting the first.
        QCOMPARE(*rig.recorder->currentURL(), rig.file("Meeting-2025-03-03-090507-2.m4a"));
        QVERIFY(std::filesystem::exists(rig.file("Meeting-2025-03-03-090507.m4a")));
    }

    void failedStarts_data()
    {
        QTest::addColumn<int>("failure");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("fileCreated");
        // A megabyte is 1,000,000 bytes here and the amount is rounded down, so 99,999,999 bytes
        // are shown as 99 MB.
        QTest::newRow("low disk") << 0 << "Failed to create file: Less than 100 MB free on disk (99 MB available)." << false;
        QTest::newRow("file") << 1 << "Failed to create file: Permission denied" << false;
        // A start creates the file first, then starts the microphone, then the system audio. This
        // row and the next therefore fail with a file already there that has to be cleaned up.
        QTest::newRow("microphone") << 2 << "Audio engine error: Microphone capture error: no such source" << true;
        QTest::newRow("system audio") << 3 << "No output device found for system audio capture" << true;
    }
    void failedStarts()
    {
        QFETCH(int, failure);
        QFETCH(QString, error);
        QFETCH(bool, fileCreated);
        Rig rig;
        switch (failure) {
        case 0: rig.platform->free = 99'999'999; break;
        case 1: rig.platform->fileCreationFailure = "Permission denied"; break;
        case 2: rig.platform->micStartFailure = "no such source"; break;
        case 3: rig.platform->systemStartFailure = SystemCaptureError::noOutputDevice(); break;
        }
        rig.start();
        QVERIFY(!rig.recorder->isRecording());
        QCOMPARE(rig.recorder->lastError(), error);
        // A failed start has to give back what it took, or the display would stay awake with
        // nothing recording.
        QVERIFY(!rig.platform->displaySleepPrevented);
        QVERIFY(sink_->contains("start failed: " + error.toStdString()));
        QCOMPARE(rig.recorder->currentURL().has_value(), fileCreated);
        if (fileCreated) {
            // The address stays set although the file itself has been removed, so having one does
            // not prove that a file exists.
            QCOMPARE(*rig.recorder->currentURL(), rig.file("Meeting-2025-03-03-090507.m4a"));
            QVERIFY(rig.writtenFile().closed);
            QVERIFY(!std::filesystem::exists(*rig.recorder->currentURL())); // nothing recorded: no file stays
            QVERIFY(!rig.platform->mics.empty());
        }
        if (failure == 3)
            QVERIFY(sink_->contains("system audio start failed: No output device found for system audio capture"));

        // A later start works again and clears the error.
        rig.platform->free = 200'000'000;
        // Clears all the causes whatever the row, so the same recorder gets a start that can
        // succeed.
        rig.platform->fileCreationFailure.reset();
        rig.platform->micStartFailure.reset();
        rig.platform->systemStartFailure.reset();
        rig.start();
        QVERIFY(rig.recorder->isRecording());
        QVERIFY(rig.recorder->lastError().isNull());
    }

    void freeSpaceBoundary_data()
    {
        QTest::addColumn<qint64>("free");
        QTest::addColumn<bool>("starts");
        // The limit itself is enough: only less than 100,000,000 bytes is refused.
        QTest::newRow("100 MB") << qint64(100'000'000) << true;
        QTest::newRow("one byte") << qint64(1) << false;
        // Zero is taken as a file system that does not report its space, so it must not block a
        // recording. One byte is a real answer and does.
        QTest::newRow("zero reported") << qint64(0) << true;
        QTest::newRow("unknown") << qint64(-1) << true;
    }
    void freeSpaceBoundary()
    {
        QFETCH(qint64, free);
        QFETCH(bool, starts);
        Rig rig;
        // A table column cannot be left empty, so -1 in the table becomes a missing value here.
        rig.platform->free = free < 0 ? std::nullopt : std::optional<std::uintmax_t>(free);
        rig.start();
        QCOMPARE(rig.recorder->isRecording(), starts);
        // One byte rounds down to 0 MB in the message.
        if (!starts)
            QCOMPARE(rig.recorder->lastError(), "Failed to create file: Less than 100 MB free on disk (0 MB available).");
    }

    void watchdog()
    {
        // Four recordings at once, one per row of the table.
        const QString unchanged = QStringLiteral("(unchanged)");
        struct Case {
            bool mic, system;
            QString text;
        };
        // The text depends on which captures have delivered at least one block by the time of the
        // check. If both have, no warning appears.
        const Case cases[] = {
            {false, false, "No audio is being captured. Recording continues but the file may be empty."},
            {false, true, "Microphone is not delivering audio. Recording continues with system audio only."},
            {true, false, "System audio is not being captured. Recording continues with the microphone only."},
            {true, true, unchanged},
        };
        for (const Case &c : cases) {
            Rig rig;
            rig.start();
            QVERIFY(rig.recorder->isRecording());
            if (c.mic)
                rig.mic().deliver(constant(0.1f, 480));
            if (c.system)
                rig.system().deliver(constant(0.1f, 480));

            // Nothing before three seconds of recording, then the table's text, once.
            rig.platform->timers.advance(AudioRecorder::watchdogDelay - std::chrono::milliseconds(1));
            QVERIFY(rig.recorder->lastError().isNull());
            // The fake timers are moved by hand: 2999 ms pass without a message, and this last
            // millisecond triggers the check. No real time passes, and the result is there when
            // the call returns.
            rig.platform->timers.advance(std::chrono::milliseconds(1));
            // A null error is turned into a visible word so that one comparison serves all four
            // cases.
            const QString shown = rig.recorder->lastError().isNull() ? unchanged : rig.recorder->lastError();
            QCOMPARE(shown, c.text);
            // The check runs once for each recording; a timer still active here would mean that it
            // repeats.
            QCOMPARE(rig.platform->timers.activeCount(), std::size_t(0));
            QVERIFY(rig.recorder->isRecording()); // a warning only
        }
        QVERIFY(sink_->contains("watchdog 3s: micEverFired=false systemEverFired=true"));
    }

    void stopWithError()
    {
        Rig rig;
        // Without a recording there is nothing to stop, and the text must not appear as an error
        // either.
        rig.recorder->stopWithError("not shown");   // idle: nothing
        QVERIFY(rig.recorder->lastError().isNull());
        rig.start();
        rig.recorder->stopWithError("The microphone was disconnected.");
        QVERIFY(!rig.recorder->isRecording());
        QCOMPARE(rig.recorder->lastError(), "The microphone was disconnected.");
        QVERIFY(rig.writtenFile().closed);
    }

    void swapsTheMicrophone()
    {
        Rig rig;
        const AudioInputDevice usb{9, "usb_mic", "USB Mic", false};
        // While idle, a swap opens no capture and leaves the choice of device to the next start.
        rig.recorder->swapMicrophone(usb, QStringLiteral("ignored"));   // idle: nothing
        QVERIFY(rig.platform->mics.empty());

        rig.start();
        rig.recorder->swapMicrophone(usb, QStringLiteral("Test Mic was disconnected."));
        // Checked without waiting: a swap creates and starts the new capture before it returns.
        QCOMPARE(rig.platform->mics.size(), std::size_t(2));
        QVERIFY(rig.mic().running);
        QCOMPARE(rig.recorder->lastError(), "Test Mic was disconnected. Switched to USB Mic.");
        QVERIFY(sink_->contains("swap mic → device=USB Mic uid=usb_mic id=9 reason=Test Mic was disconnected."));

        // Without a reason the swap counts as the user's own choice. It is logged as manual and
        // leaves the message on screen as it was.
        rig.recorder->swapMicrophone(builtInMic, std::nullopt);
        QCOMPARE(rig.recorder->lastError(), "Test Mic was disconnected. Switched to USB Mic.");
        QVERIFY(sink_->contains("swap mic → device=Test Mic uid=test_mic id=7 reason=manual"));

        // The new microphone reaches the file through the system audio, as before.
        rig.recorder->setMicGain(1.0f);
        rig.mic().deliver(constant(0.25f, 480));
        // The microphone block waits until system audio arrives and is written together with it.
        // Silence adds nothing, so 0.25 + 0.0 gives 0.25.
        rig.system().deliver(constant(0.0f, 480));
        QCOMPARE(rig.writtenFile().samples.back(), 0.25f);

        rig.platform->micStartFailure = "gone";
        rig.recorder->swapMicrophone(usb, std::nullopt);
        // A failed swap costs the microphone but not the recording. System audio alone still
        // reaches the file, as the 0.5 below shows.
        QCOMPARE(rig.recorder->lastError(),
                 "Microphone unavailable after device change. Recording continues with system audio only.");
        QVERIFY(rig.recorder->isRecording());
        rig.system().deliver(constant(0.5f, 480));
        QCOMPARE(rig.writtenFile().samples.back(), 0.5f);
    }

    void writeFailureStopsTheRecordingOnce()
    {
        Rig rig;
        rig.platform->fileWriteFailure = "No space left on device";
        rig.start();
        // Created after the start, so it counts only the change caused by the stop.
        QSignalSpy recording(rig.recorder.get(), &AudioRecorder::isRecordingChanged);
        // Both writes fail before the event loop has run, so two failures are reported for one
        // recording. The second must not stop it again or signal a second change.
        rig.system().deliver(constant(0.1f, 480));
        rig.system().deliver(constant(0.1f, 480));
        QTRY_VERIFY(!rig.recorder->isRecording());
        QCOMPARE(rig.recorder->lastError(), "Recording stopped — write failed (disk full?): No space left on device");
        QTest::qWait(50);
        QCOMPARE(recording.count(), 1);
    }

    void failedCloseIsShown()
    {
        Rig rig;
        rig.platform->fileCloseFailure = "Input/output error";
        rig.start();
        rig.recorder->stop();
        // A file that cannot be closed properly still ends the recording; the failure only changes
        // the message.
        QVERIFY(!rig.recorder->isRecording());
        QVERIFY(rig.writtenFile().closed);
        QCOMPARE(rig.recorder->lastError(), "The recording file could not be finished: Input/output error");
        QVERIFY(sink_->contains("file close failed: Input/output error"));

        // A failed write stops the recording; its cause is what shows, not the close after it.
        Rig failing;
        failing.platform->fileWriteFailure = "No space left on device";
        // Now the close fails as well, after the write failure has already set its message, which
        // has to survive.
        failing.platform->fileCloseFailure = "No space left on device";
        failing.start();
        failing.system().deliver(constant(0.1f, 480));
        QTRY_VERIFY(!failing.recorder->isRecording());
        QCOMPARE(failing.recorder->lastError(), "Recording stopped — write failed (disk full?): No space left on device");
    }

    void systemCaptureErrorStopsTheRecording()
    {
        Rig rig;
        rig.start();
        rig.system().fail("Entity killed");
        // The failure is reported by the capture but handled on the UI thread, so it needs the
        // event loop to run.
        QTRY_VERIFY(!rig.recorder->isRecording());
        QCOMPARE(rig.recorder->lastError(), "Entity killed");
        QVERIFY(rig.writtenFile().closed);
    }

    // The levels reach the UI thread only while a screen shows them; shown again, the meters
    // have the newest levels at once.
    void levelsReachTheUiThreadOnlyWhileShown()
    {
        Rig rig;
        rig.start();
        QSignalSpy mic(rig.recorder.get(), &AudioRecorder::micLevelChanged);
        rig.mic().deliver(constant(0.3f, 480));
        QCoreApplication::processEvents();
        // The level of 0.3 has been measured but not handed over, so neither the signal nor the
        // value may have moved.
        QCOMPARE(mic.count(), 0);
        QCOMPARE(rig.recorder->micLevel(), 0.0f);

        rig.recorder->setLevelsShown(true);
        // No event loop runs in between: the call itself hands over the level measured while
        // hidden.
        QCOMPARE(mic.count(), 1);
        // The default gain of 5 applies here and the level is still 0.3, so the meter shows the
        // microphone before the gain.
        QVERIFY(qAbs(rig.recorder->micLevel() - 0.3f) < 0.01f);
        rig.mic().deliver(constant(0.1f, 480));
        QTRY_VERIFY_WITH_TIMEOUT(qAbs(rig.recorder->micLevel() - 0.1f) < 0.01f, 1000);

        rig.recorder->setLevelsShown(false);
        // Remembered because the number of updates so far depends on timing; only a further one
        // would be wrong.
        const int seen = mic.count();
        QTest::qWait(150); // past the interval between two hand-overs
        rig.mic().deliver(constant(0.4f, 480));
        QCoreApplication::processEvents();
        QCOMPARE(mic.count(), seen);
    }

    void observableStateChangesOnTheUiThreadOnly()
    {
        Rig rig;
        std::atomic<int> offThread = 0;
        // Connected without a receiver object, so it runs directly on the thread that emits the
        // signal. With a receiver, Qt could move the call to the UI thread and hide the mistake.
        // Each wrong thread adds 1.
        const auto check = [&offThread] { offThread += QThread::currentThread() != qApp->thread(); };
        AudioRecorder *recorder = rig.recorder.get();
        connect(recorder, &AudioRecorder::isRecordingChanged, check);
        connect(recorder, &AudioRecorder::isStartingChanged, check);
        connect(recorder, &AudioRecorder::currentURLChanged, check);
        connect(recorder, &AudioRecorder::lastErrorChanged, check);
        connect(recorder, &AudioRecorder::micLevelChanged, check);
        connect(recorder, &AudioRecorder::systemLevelChanged, check);
        recorder->setLevelsShown(true);
        rig.start();
        QVERIFY(recorder->isRecording());
        // The captures deliver and fail on threads of their own.
        std::thread([&] {
            for (int i = 0; i < 50; ++i) {
                rig.mic().deliver(constant(0.01f * float(i + 1), 480));
                rig.system().deliver(constant(0.02f, 480));
            }
        }).join();
        // The last block is 0.01 × 50 = 0.5. Levels in between may be skipped, but the newest one
        // has to arrive.
        QTRY_COMPARE(recorder->micLevel(), 0.5f);
        std::thread([&] { rig.system().fail("Entity killed"); }).join();
        QTRY_VERIFY(!recorder->isRecording());
        QCOMPARE(recorder->lastError(), "Entity killed");
        QCOMPARE(offThread.load(), 0);
    }

    void lostMicrophone_data()
    {
        QTest::addColumn<bool>("withFallback");
        QTest::addColumn<int>("loss");
        QTest::addColumn<bool>("recording");
        QTest::addColumn<QString>("error");
        const int device = int(MicCapture::Loss::device), server = int(MicCapture::Loss::server);
        QTest::newRow("fallback offered") << true << device << true
                                          << "Selected microphone was disconnected. Switched to USB Mic.";
        QTest::newRow("no fallback") << false << device << false
                                     << "Selected microphone was disconnected and no fallback is available.";
        // This row offers a fallback on purpose: with the sound server gone, no other device could
        // be opened, so the recording ends without a switch.
        QTest::newRow("server gone") << true << server << false
                                     << "The sound server stopped. The recording was saved up to this point.";
    }
    void lostMicrophone()
    {
        QFETCH(bool, withFallback);
        QFETCH(int, loss);
        QFETCH(bool, recording);
        QFETCH(QString, error);
        const AudioInputDevice usb{9, "usb_mic", "USB Mic", false};
        Rig rig;
        std::optional<AudioInputDevice> asked;
        rig.recorder->setMicrophoneFallback([&](const AudioInputDevice &lost) -> std::optional<AudioInputDevice> {
            asked = lost;
            return withFallback ? std::optional(usb) : std::nullopt;
        });
        rig.start();
        rig.recorder->setMicGain(1.0f);
        rig.mic().deliver(constant(0.25f, 480));
        std::thread([&] { rig.mic().lose(MicCapture::Loss(loss)); }).join();
        // The loss comes from a thread of its own and is handled on the UI thread, so the message
        // appears only after the event loop has run.
        QTRY_COMPARE(rig.recorder->lastError(), error);
        QCOMPARE(rig.recorder->isRecording(), recording);
        // The callback must be given the device that was lost, not the one to switch to.
        if (MicCapture::Loss(loss) == MicCapture::Loss::device)
            QCOMPARE(asked, std::optional(builtInMic));
        if (recording) {
            // Into the same file, from the new device.
            QCOMPARE(rig.platform->micDeviceIDs.back(), usb.id);
            rig.mic().deliver(constant(0.125f, 480));
            // 480 frames from each microphone wait for system audio, and 960 silent frames release
            // both. The file then begins with 0.25 and ends with 0.125, so the switch neither
            // drops the waiting audio nor changes the order.
            rig.system().deliver(constant(0.0f, 960));
            QCOMPARE(rig.platform->files.size(), std::size_t(1));
            QCOMPARE(rig.writtenFile().samples.front(), 0.25f);
            QCOMPARE(rig.writtenFile().samples.back(), 0.125f);
        } else {
            // The file is kept, microphone audio included.
            QVERIFY(rig.writtenFile().closed);
            // No system audio ever came, so these 480 samples were still waiting when the
            // microphone was lost. Ending the recording has to write them out before the file is
            // closed.
            QCOMPARE(rig.writtenFile().samples, std::vector<float>(480, 0.25f));
        }
    }

    void reportsOfEarlierCapturesAreIgnored()
    {
        Rig rig;
        rig.start();
        // Reports that arrive after their capture was replaced: the microphone swapped out...
        rig.mic().lose(MicCapture::Loss::device);
        // The event loop has not run since the loss was reported, so the report reaches the
        // recorder after the swap. Acting on it then would stop the new microphone.
        rig.recorder->swapMicrophone({9, "usb_mic", "USB Mic", false}, std::nullopt);
        // ...and the system capture of the last recording.
        rig.system().loseServer();
        rig.recorder->stop();
        // Waiting for this start runs the event loop, so the old capture's report arrives in the
        // middle of the new recording's life and must not end it.
        rig.start();
        QTest::qWait(50);
        QVERIFY(rig.recorder->isRecording());
        QVERIFY(rig.recorder->lastError().isNull());
    }

    void systemCaptureLosingTheServerStopsWithTheFileKept()
    {
        Rig rig;
        rig.start();
        rig.system().deliver(constant(0.5f, 480));
        rig.system().loseServer();
        QTRY_VERIFY(!rig.recorder->isRecording());
        // The same text as when the microphone loses the server, so the user sees one message
        // whichever capture notices first.
        QCOMPARE(rig.recorder->lastError(), "The sound server stopped. The recording was saved up to this point.");
        QVERIFY(rig.writtenFile().closed);
        QVERIFY(std::filesystem::exists(rig.file("Meeting-2025-03-03-090507.m4a")));
    }

    void microphoneLostWhileStartingIsHandledOnceRecording()
    {
        Rig rig;
        // Runs inside the start, when the microphone is already running but the recording has not
        // begun. A loss dropped at this point would leave a recording with a dead microphone and
        // no message.
        rig.platform->duringSystemStart = [&rig] { rig.platform->mics.back()->lose(MicCapture::Loss::device); };
        rig.start();
        // No fallback was set, so the kept loss ends the recording as soon as it exists.
        QTRY_COMPARE(rig.recorder->lastError(), "Selected microphone was disconnected and no fallback is available.");
        QVERIFY(!rig.recorder->isRecording());
        QVERIFY(rig.writtenFile().closed);
    }

    // Sleep or quit while a start runs: the recording never began, so nothing of it stays,
    // whether the start ends within the wait or outlasts it.
    void finishForExitUndoesTheStart_data()
    {
        QTest::addColumn<int>("startMs");
        QTest::addColumn<bool>("stillRunning");
        // The wait below allows 1000 ms: a start of 200 ms ends within it, one of 3000 ms does
        // not.
        QTest::newRow("start ends in time") << 200 << false;
        QTest::newRow("start outlasts the wait") << 3000 << true;
    }
    void finishForExitUndoesTheStart()
    {
        QFETCH(int, startMs);
        QFETCH(bool, stillRunning);
        Rig rig;
        std::atomic<bool> inSystemStart = false;
        // Called on the thread that carries out the start, so sleeping here holds up the start
        // while the test goes on. The flag is atomic because both threads use it.
        rig.platform->duringSystemStart = [startMs, &inSystemStart] {
            inSystemStart = true;
            QThread::msleep(startMs);
        };
        rig.recorder->start(builtInMic);
        QVERIFY(rig.recorder->isStarting());
        // Sleeps without running the event loop, so the recorder cannot handle any outcome before
        // finishForExit() is called.
        while (!inSystemStart)   // the file exists and the microphone runs
            QThread::msleep(1);
        QSignalSpy recordingSpy(rig.recorder.get(), &AudioRecorder::isRecordingChanged);
        QElapsedTimer waited;
        waited.start();
        rig.recorder->finishForExit(std::chrono::milliseconds(1000));
        // Allows a second beyond the limit for a slow machine, but still fails if the call waits
        // for the whole 3000 ms start.
        QVERIFY(waited.elapsed() < 2000);
        QVERIFY(!rig.recorder->isStarting());
        QVERIFY(!rig.recorder->isRecording());
        QCOMPARE(recordingSpy.count(), 0);   // nothing for a screen to register
        const auto file = rig.file("Meeting-2025-03-03-090507.m4a");
        QVERIFY(!std::filesystem::exists(file));
        // No new start while the abandoned one still runs; once it ends, it has recorded
        // nothing and left no file.
        if (stillRunning) {
            rig.recorder->start(builtInMic);
            // The refusal shows at once: an accepted start would be reported as starting here.
            QVERIFY(!rig.recorder->isStarting());
        }
        // Long enough for the slow start to run to its end, so the checks below also catch a file
        // or a recording that appears late.
        QTest::qWait(startMs + 200);
        QVERIFY(!rig.recorder->isRecording());
        QVERIFY(!std::filesystem::exists(file));
    }

    void destroyedWhileStarting()
    {
        auto rig = std::make_unique<Rig>();
        rig->recorder->start(builtInMic);
        // The platform goes with the recorder, so only the folder may be used afterwards. Unlike
        // finishForExit(), destruction keeps the file.
        rig->recorder.reset();   // waits for the start, stops its captures, closes the file
        QVERIFY(std::filesystem::exists(rig->file("Meeting-2025-03-03-090507.m4a")));
    }

private:
    // Separate from the folder of each Rig, because the settings path is set once for all tests.
    testing::TemporaryFolder settings_;
    // Shared with the log, which receives it once in initTestCase(); init() empties it rather than
    // replacing it.
    std::shared_ptr<log::MemorySink> sink_ = std::make_shared<log::MemorySink>();
};

QTEST_GUILESS_MAIN(AudioRecorderTest)
#include "AudioRecorder_test.moc"
