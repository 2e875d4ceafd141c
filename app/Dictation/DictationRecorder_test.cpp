/*
 * Drives DictationRecorder without a sound server or real waiting: a fake microphone hands it
 * buffers, fake timers move when a test advances them, and the clock stands still. init() builds a
 * new recorder around these fakes and an empty temporary folder for each test. A start makes the
 * recorder call the factory lambda, which leaves a borrowed pointer to the new capture in mic_.
 * Tests then push samples through mic_ and look at the WAV file, the streamed chunks, the signals
 * and the spectrum.
 */
#include <sys/stat.h>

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

void writeFile(const std::filesystem::path &path, const QByteArray &bytes)
{
    std::ofstream(path, std::ios::binary).write(bytes.constData(), bytes.size());
}

// lstat() looks at a link itself and not at its target. The mask drops the file type and keeps the
// permission, set-id and sticky bits; a path that cannot be read gives 0, which matches none of
// the modes the tests expect.
mode_t modeOf(const std::filesystem::path &path)
{
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0)
        return 0;
    return status.st_mode & 07777;
}

platform::AudioPcmBuffer monoBuffer(double rate, const std::vector<float> &samples)
{
    return platform::AudioPcmBuffer::copied({rate, 1, true}, samples.data(), std::uint32_t(samples.size()));
}

} // namespace

// Qt Test runs the private slots. init() and cleanup() wrap each test, and each row of a test that
// has a _data function, so rows share no recorder and no folder.
class DictationRecorderTest : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        folder_ = std::make_unique<testing::TemporaryFolder>();
        timers_ = std::make_unique<FakeTimers>();
        // Stays null until a start gets as far as opening a capture, which lets
        // openFolderIsRefused() tell that none was opened.
        mic_ = nullptr;
        startFailure_.reset();
        // The clock returns the same moment on every call, so each start asks for the same file
        // name. That makes the name predictable and forces the collision recordingsAreOwnerOnly()
        // needs.
        recorder_ = std::make_unique<DictationRecorder>(DictationRecorder::Platform{
            [this](std::uint32_t deviceID, MicCapture::OnBuffer onBuffer, MicCapture::OnLost onLost) {
                deviceID_ = deviceID;
                auto mic = std::make_unique<FakeMicCapture>(std::move(onBuffer), std::move(onLost));
                // Taken over when the capture is made, so a test has to set startFailure_ before
                // it calls start().
                mic->startFailure = startFailure_;
                // The recorder owns the capture once this returns; mic_ only borrows it and must
                // not be used after the recorder has let it go.
                mic_ = mic.get();
                return mic;
            },
            timers_->factory(), folder_->path() / "Vesk-Dictation",
            [] { return QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7, 89)); }});
    }
    void cleanup()
    {
        // The recorder goes first, while the folder it writes to and the timers it was given still
        // exist.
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
        QTest::newRow("folder is a file") << 7u << QString() << true
                                          << "Failed to create file: dictation folder %1 is not a folder";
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
        // The folder's path is random and known only at run time, so the row carries %1 and the
        // path is filled in here.
        if (expected.contains("%1"))
            expected = expected.arg(QString::fromStdString((folder_->path() / "Vesk-Dictation").string()));
        QSignalSpy lastError(recorder_.get(), &DictationRecorder::lastErrorChanged);
        try {
            recorder_->start(AudioInputDevice{deviceID, "uid", "Mic", true});
            QFAIL("start() succeeded");
        } catch (const DictationRecorderError &error) {
            QCOMPARE(error.description(), expected);
        }
        QCOMPARE(recorder_->lastError(), expected);
        // One failed start gives exactly one notification, although the error is both stored and
        // thrown.
        QCOMPARE(lastError.size(), 1);
        QVERIFY(!recorder_->isRecording());
        QVERIFY(!recorder_->currentURL());
        QCOMPARE(timers_->activeCount(), 0u);
        // is_empty() throws for a missing path, so this also shows that the folder had been made
        // before the device was refused, and that no file stayed behind.
        if (!folderIsAFile)
            QVERIFY(std::filesystem::is_empty(folder_->path() / "Vesk-Dictation"));
        // The next good start clears the error.
        startFailure_.reset();
        // Removes either the file in the way or the empty folder; the next start has to create the
        // folder again.
        std::filesystem::remove(folder_->path() / "Vesk-Dictation");
        recorder_->start(AudioInputDevice{7, "uid", "Mic", true});
        QCOMPARE(recorder_->lastError(), QString());
    }

    // Every chunk captured before stop() has reached the callback when stop() returns, and the
    // chunks are the file's samples; chunks before the callback was set are only written.
    void chunksFileAndLength_data()
    {
        // 4800 samples at 16000 Hz are 0.3 s, the shortest recording that is kept. The two rows
        // sit on either side of that limit.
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
        // A ramp from 0 to 0.495 that repeats every 100 samples: neighbouring values differ, so
        // lost or swapped samples show up in the comparison, and none is loud enough to clip.
        for (int i = 0; i < samples; ++i)
            signal[i] = float(i % 100) / 200.0f;
        // These 100 samples arrive before a callback is set. They must be in the file but not in
        // the stream.
        mic_->deliver(monoBuffer(16000, {signal.begin(), signal.begin() + 100}));
        std::mutex mutex;
        QByteArray streamed;
        int chunks = 0;
        recorder_->setOnAudioChunk([&](const QByteArray &chunk) {
            std::lock_guard lock(mutex);
            streamed += chunk;
            ++chunks;
        });
        // The last buffer is cut to what is left. With 4800 samples, 4700 remain after the first
        // 100: 18 buffers of 256 and one of 92.
        for (int at = 100; at < samples; at += 256)
            mic_->deliver(monoBuffer(16000, {signal.begin() + at, signal.begin() + std::min(at + 256, samples)}));
        // Too long a buffer is dropped whole.
        mic_->deliver(monoBuffer(16000, std::vector<float>(4097, 0.5f)));

        const std::optional<std::filesystem::path> file = recorder_->stop();
        {
            std::lock_guard lock(mutex);
            // Rounds up to whole buffers: (4700 + 255) / 256 = 19, and 19 for 4699 as well. Had
            // the oversized buffer got through, there would be a twentieth chunk and the stream
            // would be too long.
            QCOMPARE(chunks, (samples - 100 + 255) / 256);
            QCOMPARE(streamed.size(), 2 * (samples - 100));
        }
        QVERIFY(!recorder_->isRecording());
        QVERIFY(!recorder_->currentURL());
        // stop() both returns nothing and deletes the file when the recording is too short; the
        // chunks above were streamed all the same.
        if (!kept) {
            QVERIFY(!file);
            QVERIFY(!std::filesystem::exists(path));
            return;
        }
        QCOMPARE(file, std::optional(path));
        const QByteArray bytes = fileBytes(path);
        QCOMPARE(bytes.left(44), wavHeader(std::uint32_t(samples), 16000));
        // Skips the 44 header bytes and the 200 bytes of the 100 samples that were written before
        // the callback was set.
        QCOMPARE(bytes.mid(44 + 200), streamed);
        // The expected value has no gain in it, so the 0.5 set at the top must have had no effect.
        // The cast cuts off the fraction: 0.005 * 32767 = 163.8 is stored as 163.
        for (int i = 0; i < samples; ++i)
            QCOMPARE(reinterpret_cast<const std::int16_t *>(bytes.constData() + 44)[i],
                     std::int16_t(signal[i] * 32767.0f));
        // The callback was cleared: a new recording delivers nothing to it.
        recorder_->start(AudioInputDevice{7, "uid", "Mic", true});
        mic_->deliver(monoBuffer(16000, std::vector<float>(256, 0.1f)));
        recorder_->stop();
        // The count is still that of the first recording, because stop() had dropped the callback.
        // The lambda refers to locals of this test, so a callback that outlived them would write
        // to dead variables.
        QCOMPARE(chunks, (samples - 100 + 255) / 256);
    }

    // The folder and the file are the user's alone whatever the umask; a second recording in
    // the same millisecond gets a name of its own instead of the first one's file.
    void recordingsAreOwnerOnly()
    {
        // With 022, folders and files made with the usual modes would come out as 0755 and 0644,
        // so 0700 and 0600 below can only come from the recorder. The umask belongs to the whole
        // process and is put back right after the start.
        const mode_t previous = ::umask(022);
        recorder_->start(AudioInputDevice{7, "uid", "Mic", true});
        ::umask(previous);
        const std::filesystem::path folder = folder_->path() / "Vesk-Dictation";
        const std::filesystem::path first = *recorder_->currentURL();
        QCOMPARE(modeOf(folder), mode_t(0700));
        QCOMPARE(modeOf(first), mode_t(0600));
        // Three buffers of 1600 make 4800 samples, just enough for the file to be kept.
        for (int buffer = 0; buffer < 3; ++buffer)
            mic_->deliver(monoBuffer(16000, std::vector<float>(1600, 0.1f)));
        QCOMPARE(recorder_->stop(), std::optional(first));

        recorder_->start(AudioInputDevice{7, "uid", "Mic", true});
        QCOMPARE(*recorder_->currentURL(), folder / "Dictation-2026-03-04-050607-089-2.wav");
        QCOMPARE(modeOf(*recorder_->currentURL()), mode_t(0600));
        recorder_->stop();
        // The second recording neither emptied nor extended the first file: 44 + 9600 bytes.
        QCOMPARE(fileBytes(first).size(), 44 + 2 * 4800);
    }

    // A folder someone opened to others is refused and left as it is; nothing is recorded.
    void openFolderIsRefused()
    {
        const std::filesystem::path folder = folder_->path() / "Vesk-Dictation";
        // The mode is set by a separate chmod() because the umask would take bits away from a
        // folder created with 0777.
        std::filesystem::create_directory(folder);
        ::chmod(folder.c_str(), 0777);
        try {
            recorder_->start(AudioInputDevice{7, "uid", "Mic", true});
            QFAIL("start() succeeded");
        } catch (const DictationRecorderError &error) {
            QCOMPARE(error.description(), QStringLiteral("Failed to create file: dictation folder %1 is open to other "
                                                         "users (mode 0777)")
                                              .arg(QString::fromStdString(folder.string())));
        }
        QVERIFY(!recorder_->isRecording());
        // The folder is checked before the microphone is opened, so a refused start never begins
        // to capture.
        QVERIFY(!mic_);
        QCOMPARE(modeOf(folder), mode_t(0777));
        QVERIFY(std::filesystem::is_empty(folder));
        // Nor are files in it taken as leftovers.
        writeFile(folder / "Dictation-old.wav", wavHeader(0, 16000) + QByteArray(2 * 16000, '\1'));
        QVERIFY(recorder_->takeLeftovers().empty());
        QVERIFY(std::filesystem::exists(folder / "Dictation-old.wav"));
    }

    // What a run that ended mid-dictation left: recordings get their sizes; those long enough
    // are handed over, shorter ones deleted; what the recorder never names is not touched.
    void leftoversAreRepairedKeptOrRemoved()
    {
        const std::filesystem::path folder = folder_->path() / "Vesk-Dictation";
        std::filesystem::create_directory(folder);
        // Leftovers are taken only from a folder closed to other users, so the mode must be 0700
        // whatever the umask made of it.
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
        // 2 bytes for each of 16000 samples, 1 s at the recorder's rate.
        const QByteArray second(2 * 16000, '\1');
        writeFile(folder / "Dictation-a.wav", wavHeader(0, 16000) + second);               // cut off, 1 s
        writeFile(folder / "Dictation-b.wav", wavHeader(16000, 16000) + second);           // closed, 1 s
        writeFile(folder / "Dictation-c.wav", wavHeader(0, 16000) + QByteArray(2 * 4799, '\1')); // too short
        writeFile(folder / "Dictation-d.wav", "not a recording at all");
        writeFile(folder / "notes.txt", "someone's");
        // The link has a name the recorder could have given and points to a good recording, yet it
        // must be neither handed over nor deleted.
        std::filesystem::create_symlink(folder / "Dictation-b.wav", folder / "Dictation-link.wav");

        const std::vector<std::filesystem::path> kept = recorder_->takeLeftovers();
        // Compared as a sequence, so the order counts too: a before b.
        QCOMPARE(kept, (std::vector<std::filesystem::path>{folder / "Dictation-a.wav", folder / "Dictation-b.wav"}));
        // The first file was written with a header for 0 samples and must now report all 16000.
        for (const auto &file : kept)
            QCOMPARE(readWavFileInfo(file)->frames, 16000u);
        QVERIFY(!std::filesystem::exists(folder / "Dictation-c.wav"));
        QVERIFY(!std::filesystem::exists(folder / "Dictation-d.wav"));
        QVERIFY(std::filesystem::exists(folder / "notes.txt"));
        QVERIFY(std::filesystem::is_symlink(folder / "Dictation-link.wav"));

        // Not while recording: the running file is nobody's leftover.
        recorder_->start(AudioInputDevice{7, "uid", "Mic", true});
        QVERIFY(recorder_->takeLeftovers().empty());
        QVERIFY(std::filesystem::exists(*recorder_->currentURL()));
    }

    // The meter reaches `spectrum` on the 0.1 s tick, and goes back to zeros at stop.
    void spectrumIsPublishedOnTheTick()
    {
        recorder_->start(AudioInputDevice{7, "uid", "Mic", true});
        QSignalSpy changed(recorder_.get(), &DictationRecorder::spectrumChanged);
        // A 1000 Hz tone of 0.3 s, delivered in three buffers because one of 4800 samples would
        // exceed the 4096 limit and be dropped.
        std::vector<float> tone(4800);
        for (std::size_t i = 0; i < tone.size(); ++i)
            tone[i] = float(0.5 * std::sin(2 * std::numbers::pi * 1000 * double(i) / 16000));
        for (std::size_t at = 0; at < tone.size(); at += 1600)
            mic_->deliver(monoBuffer(16000, {tone.begin() + at, tone.begin() + at + 1600}));
        // The samples are in, but the property still holds zeros: it changes on the timer and not
        // on delivery.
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
        // The second notification is the return to zeros made by stop().
        QCOMPARE(changed.size(), 2);
        QCOMPARE(timers_->activeCount(), 0u);
        // Not recording: nothing to stop.
        QVERIFY(!recorder_->stop());
    }

private:
    // Members are destroyed in reverse order, so keep recorder_ below the folder and the timers it
    // uses.
    std::unique_ptr<testing::TemporaryFolder> folder_;
    std::unique_ptr<FakeTimers> timers_;
    std::unique_ptr<DictationRecorder> recorder_;
    FakeMicCapture *mic_ = nullptr;
    std::optional<std::string> startFailure_;
    std::uint32_t deviceID_ = 0;
};

QTEST_GUILESS_MAIN(DictationRecorderTest)
#include "DictationRecorder_test.moc"
