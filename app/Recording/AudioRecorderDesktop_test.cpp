// A meeting recording through what happens on a desktop during a call, on the tests' own
// PulseAudio server: the output is unloaded, switched or suspended, the microphone goes
// away. Each case checks the finished file: its length against the time recorded, the
// speaker's tone before and after the change, and the seconds of microphone audio kept
// (the microphone carries a 7 kHz pilot tone all along).

#include <QElapsedTimer>
#include <QSettings>
#include <QStringList>
#include <QTest>

#include "Recording/AudioRecorder.h"
#include "Recording/DeviceManager.h"
#include "testing/AppEnvironment.h"
#include "testing/AudioTestSignals.h"
#include "Recording/PulseAudioDeviceSystem.h"
#include "Recording/SystemRecorderPlatform.h"
#include "Settings/AppSettings.h"
#include "testing/PulseTestTools.h"
#include "testing/TemporaryFolder.h"

using namespace vesk;

namespace {

// At 48 kHz a block of 960 samples holds 140 whole cycles of the pilot and 20 of the speaker's
// tone, so measuring one over such a block picks up next to nothing of the other.
constexpr double pilotFrequency = 7000, pilotLevel = 0.1;
constexpr double toneFrequency = 1000, toneLevel = 0.3;

/// The microphone's sound: the pilot, over speech-like noise when asked.
std::vector<float> microphoneSound(double seconds, bool speech)
{
    auto sound = testing::sine(pilotFrequency, pilotLevel, std::size_t(seconds * 48000));
    if (speech) {
        const auto talk = testing::speechLike(sound.size(), 3);
        for (std::size_t i = 0; i < sound.size(); ++i)
            sound[i] += 0.5f * talk[i];
    }
    return sound;
}

/// The finished file of one recording and what the test measured around it.
struct Take {
    std::vector<float> decoded;
    double recordedSeconds = 0;
    double changeAt = 0;   // seconds into the recording when the change was made

    double seconds() const { return double(decoded.size()) / 48000; }
    std::vector<float> part(double from, double to) const
    {
        // Both ends are clamped to the samples there are, and an end before the beginning gives an
        // empty part. For a file of 8 s, part(7.5, 9) returns the last 24000 samples and part(9,
        // 10) returns none.
        const auto begin = std::min(decoded.size(), std::size_t(std::max(0.0, from) * 48000));
        const auto end = std::min(decoded.size(), std::size_t(std::max(0.0, to) * 48000));
        return {decoded.begin() + std::ptrdiff_t(begin), decoded.begin() + std::ptrdiff_t(std::max(begin, end))};
    }
    // Half the pilot's level is the threshold, so coding losses do not count as missing microphone
    // audio while real silence does.
    double microphoneKept() const { return testing::toneSeconds(decoded, pilotFrequency, pilotLevel / 2); }
    /// Where the microphone is missing from the file: "from+length" in seconds.
    QString microphoneGaps() const
    {
        QStringList gaps;
        // 960 samples are 20 ms, hence the factor 0.02 below. A remainder shorter than a block at
        // the end of the file is not examined.
        const std::size_t block = 960;
        std::size_t gapStart = 0, gapBlocks = 0;
        for (std::size_t at = 0; at + block <= decoded.size(); at += block) {
            if (testing::toneAmplitude(decoded.data() + at, block, pilotFrequency) < pilotLevel / 2) {
                // Only the first block of a run sets the start. If blocks 75 to 79 lack the pilot,
                // gapStart is 72000 and the entry reads "1.50+0.10".
                if (gapBlocks++ == 0)
                    gapStart = at;
            } else if (gapBlocks > 0) {
                gaps << QStringLiteral("%1+%2").arg(double(gapStart) / 48000, 0, 'f', 2).arg(gapBlocks * 0.02, 0, 'f', 2);
                gapBlocks = 0;
            }
        }
        // A gap that lasts to the end of the file meets no later block with the pilot to close it,
        // so it is added here.
        if (gapBlocks > 0)
            gaps << QStringLiteral("%1+%2").arg(double(gapStart) / 48000, 0, 'f', 2).arg(gapBlocks * 0.02, 0, 'f', 2);
        return gaps.join(QLatin1Char(' '));
    }
};

std::string defaultSink()
{
    // The command's output ends in a line break, which must go before the name can be used to open
    // a player on that sink.
    std::string name = testing::pactl("get-default-sink");
    while (!name.empty() && (name.back() == '\n' || name.back() == ' '))
        name.pop_back();
    return name;
}

std::optional<AudioInputDevice> listed(PulseAudioDeviceSystem &devices, const QString &uid)
{
    for (const auto &device : devices.inputDevices())
        if (device.uid == uid)
            return device;
    return std::nullopt;
}

} // namespace

class AudioRecorderDesktopTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        testing::useAppSettingsIn(home_.path());
        // Without this value the recorder would apply its default gain of 5.0. At 1.0 the pilot
        // reaches the file at about pilotLevel, which the thresholds are derived from. It is
        // stored before AppSettings is created.
        QSettings().setValue("micGain", 1.0f);
        settings_ = std::make_unique<AppSettings>();
    }

    // Qt Test runs this after each case, failed ones included, so a default output changed by one
    // case does not carry over to the next.
    void cleanup() { testing::pactl("set-default-sink test_speaker"); }

    // The output changes in the middle of a recording: the recording goes on, the speaker's
    // sound follows the default output, and no microphone audio is lost.
    void outputChanges_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("default sink unloaded") << "unload";
        QTest::newRow("default switched to a second sink") << "switch";
        QTest::newRow("speaker suspended for five seconds") << "suspend";
    }
    void outputChanges()
    {
        QFETCH(QString, change);
        // Held in an optional so that the "unload" case can remove the sink in mid-recording. In
        // the other cases it stays loaded until the function ends.
        std::optional<testing::LoadedModule> meetingOut(std::in_place, "module-null-sink",
                                                        "sink_name=meeting_out rate=48000 channels=2 norewinds=1");
        const std::string first = change == "suspend" ? "test_speaker" : (change == "unload" ? "meeting_out" : "test_speaker");
        testing::pactl("set-default-sink " + first);
        const double pause = change == "suspend" ? 5.0 : 0.5;
        // The first tone, the pause, the second tone and a second to spare: 9 s for "suspend", 4.5
        // s for the others. The microphone plays one second longer still, because it starts before
        // the recorder and must outlast the start sequence as well as the recording.
        const double total = 1.5 + pause + 1.5 + 1.0;

        auto devices = std::make_shared<PulseAudioDeviceSystem>();
        const auto microphone = listed(*devices, "test_mic");
        QVERIFY(microphone);
        AudioRecorder recorder([this] { return home_.path() / "recordings"; },
                               std::make_unique<SystemRecorderPlatform>(devices), *settings_);
        testing::BackgroundPlayer mic("test_mic_feed", microphoneSound(total + 1.0, change == "suspend"));
        QElapsedTimer clock;
        recorder.start(*microphone);
        QTRY_VERIFY_WITH_TIMEOUT(recorder.isRecording(), 5000);
        // start() returns before the captures run, so the clock begins only once isRecording is
        // seen. The check is repeated at intervals, which makes the measured time slightly short;
        // the tolerances below absorb that.
        clock.start();

        Take take;
        {
            // 72000 samples, 1.5 s of tone. The wait must be qWait and not a plain sleep, because
            // it keeps the event loop running and the recorder makes its state changes on this
            // thread.
            testing::BackgroundPlayer speaker(first, testing::sine(toneFrequency, toneLevel, 48000 * 3 / 2));
            QTest::qWait(1500);
        }
        take.changeAt = double(clock.elapsed()) / 1000;
        std::string second;
        if (change == "unload") {
            meetingOut.reset();
            QTest::qWait(int(pause * 1000));
            // Asked only after the pause, when the server has had time to settle on another
            // default output.
            second = defaultSink();   // the server's own choice
        } else if (change == "switch") {
            testing::pactl("set-default-sink meeting_out");
            second = "meeting_out";
            QTest::qWait(int(pause * 1000));
        } else {
            // The sink's monitor delivers nothing until the resume, although system audio normally
            // paces the file. Were the microphone not to take over the pace, the file would come
            // out about five seconds short and fail the length check.
            testing::pactl("suspend-sink test_speaker 1");
            QTest::qWait(int(pause * 1000));
            testing::pactl("suspend-sink test_speaker 0");
            second = "test_speaker";
        }
        QVERIFY(recorder.isRecording());
        {
            testing::BackgroundPlayer speaker(second, testing::sine(toneFrequency, toneLevel, 48000 * 3 / 2));
            QTest::qWait(1500);
        }
        // Lets the end of the tone pass through the server's and the capture's buffers before the
        // stop.
        QTest::qWait(300);
        recorder.stop();
        take.recordedSeconds = double(clock.elapsed()) / 1000;
        // This field also carries warnings. In the "suspend" case the watchdog's look at three
        // seconds falls inside the pause, yet it must stay silent because the output delivered
        // before the change.
        QVERIFY2(recorder.lastError().isNull(), qPrintable(recorder.lastError()));
        take.decoded = testing::decodeAudioFile(*recorder.currentURL());
        report(change, take);

        // At the microphone's pace through the change, the whole time recorded.
        QVERIFY2(std::abs(take.seconds() - take.recordedSeconds) < 0.3, qPrintable(QString::number(take.seconds())));
        QVERIFY2(take.microphoneKept() > take.recordedSeconds - 0.3, qPrintable(QString::number(take.microphoneKept())));
        // The speaker's tone on the first output, and on the second once the capture moved.
        const double before = testing::toneSeconds(take.part(0, take.changeAt), toneFrequency, toneLevel / 2);
        // The part begins after the pause, so the time the capture needs to move to the new output
        // is not counted against it. Of the 1.5 s played, 1.2 s must be found.
        const double after = testing::toneSeconds(take.part(take.changeAt + pause, take.seconds()), toneFrequency,
                                                  toneLevel / 2);
        QVERIFY2(before > 1.2, qPrintable(QString::number(before)));
        QVERIFY2(after > 1.2, qPrintable(QString::number(after)));
    }

    // The microphone source goes away while recording: the recording switches to a built-in
    // microphone, or stops with its file kept when there is none.
    void microphoneUnloaded_data()
    {
        QTest::addColumn<bool>("builtInPresent");
        QTest::newRow("a built-in microphone takes over") << true;
        QTest::newRow("no fallback: stopped, file kept") << false;
    }
    void microphoneUnloaded()
    {
        QFETCH(bool, builtInPresent);
        // Both microphones are remapped from the same feed, so the pilot continues whichever one
        // is recorded, and any gap in it comes from the switch itself.
        std::optional<testing::LoadedModule> hotMic(std::in_place, "module-remap-source",
                                                    "source_name=hot_mic master=test_mic_feed.monitor channels=1 "
                                                    "'source_properties=device.description=Headset_Mic'");
        std::optional<testing::LoadedModule> builtIn;
        if (builtInPresent)
            builtIn.emplace("module-remap-source", "source_name=builtin_mic master=test_mic_feed.monitor channels=1 "
                                                   "'source_properties=\"device.description=Builtin_Mic device.form_factor=internal\"'");
        // The selection is stored before the manager is built, and the comparison below confirms
        // that the manager starts from it.
        QSettings().setValue("selectedMicrophoneUID", "hot_mic");
        auto devices = std::make_shared<PulseAudioDeviceSystem>();
        DeviceManager manager(devices, *settings_);
        QCOMPARE(manager.deviceForCapture()->uid, QStringLiteral("hot_mic"));
        AudioRecorder recorder([this] { return home_.path() / "recordings"; },
                               std::make_unique<SystemRecorderPlatform>(devices), *settings_);
        // The recorder keeps a reference to the manager through this function, so the manager has
        // to be declared first and thereby outlive it.
        recorder.setMicrophoneFallback([&manager](const AudioInputDevice &lost) { return manager.replacementFor(lost); });

        testing::BackgroundPlayer mic("test_mic_feed", microphoneSound(5, false));
        testing::BackgroundPlayer speaker("test_speaker", testing::sine(toneFrequency, toneLevel, 48000 * 4));
        QElapsedTimer clock;
        recorder.start(*manager.deviceForCapture());
        QTRY_VERIFY_WITH_TIMEOUT(recorder.isRecording(), 5000);
        clock.start();
        QTest::qWait(1500);

        Take take;
        take.changeAt = double(clock.elapsed()) / 1000;
        hotMic.reset();
        if (builtInPresent) {
            QTRY_COMPARE_WITH_TIMEOUT(recorder.lastError(),
                                      "Selected microphone was disconnected. Switched to Builtin_Mic.", 2000);
            // Asking for a replacement also moves the manager's selection, so the settings and the
            // running recording name the same microphone.
            QCOMPARE(manager.selectedDeviceUID(), QStringLiteral("builtin_mic"));
            QTest::qWait(1500);
            QVERIFY(recorder.isRecording());
            recorder.stop();
        } else {
            // No stop() is called in this branch: the recorder has to end the recording by itself
            // and leave a finished file, which is decoded below.
            QTRY_VERIFY_WITH_TIMEOUT(!recorder.isRecording(), 2000);
            QCOMPARE(recorder.lastError(), "Selected microphone was disconnected and no fallback is available.");
        }
        take.recordedSeconds = double(clock.elapsed()) / 1000;
        take.decoded = testing::decodeAudioFile(*recorder.currentURL());
        report(builtInPresent ? "microphone unloaded, built-in takes over" : "microphone unloaded, no fallback", take);

        QVERIFY2(std::abs(take.seconds() - take.recordedSeconds) < 0.3, qPrintable(QString::number(take.seconds())));
        // Without a fallback the microphone is kept up to its loss; with one, all along
        // but for the moment of the switch.
        QVERIFY2(take.microphoneKept() > take.changeAt - 0.3, qPrintable(QString::number(take.microphoneKept())));
        if (builtInPresent)
            QVERIFY2(take.microphoneKept() > take.recordedSeconds - 0.5,
                     qPrintable(QString::number(take.microphoneKept())));
        // The change concerns the microphone alone, so the speaker's tone must run through nearly
        // the whole file.
        QVERIFY2(testing::toneSeconds(take.decoded, toneFrequency, toneLevel / 2) > take.seconds() - 0.5,
                 qPrintable(QString::number(testing::toneSeconds(take.decoded, toneFrequency, toneLevel / 2))));
    }

private:
    static void report(const QString &name, const Take &take)
    {
        // Called before the length and tone checks, so the measurements are in the log when one of
        // them fails.
        qInfo("%s: microphone kept %.2f s of %.2f s recorded; file %.2f s; change at %.2f s; microphone missing at [%s]",
              qPrintable(name), take.microphoneKept(), take.recordedSeconds, take.seconds(), take.changeAt,
              qPrintable(take.microphoneGaps()));
    }

    testing::TemporaryFolder home_;
    // Created in initTestCase and not with the object, since the settings location and the gain
    // must be in place first.
    std::unique_ptr<AppSettings> settings_;
};

QTEST_GUILESS_MAIN(AudioRecorderDesktopTest)
#include "AudioRecorderDesktop_test.moc"
