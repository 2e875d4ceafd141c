/*
 * Drives the Recording page through its public interface and checks both what it shows and what it
 * causes in the recorder, the library, the transcription queue and the desktop. Each test builds
 * its own Rig, then feeds a fake platform or the database and watches the change travel through
 * the real services to the page. Much of that travel goes over the event loop, so such results are
 * polled with the QTRY macros, while effects that must show within the call are read at once. The
 * settings are state shared by the whole process: they are moved to a temporary folder at the
 * start and cleared before each test, and a value a test needs is stored before its Rig is built.
 */
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include <QNetworkAccessManager>

#include "Cloud/AuthManager.h"
#include "Cloud/FakeSecretStore.h"
#include "Database/DatabaseManager.h"
#include "Files/RecordingsManager.h"
#include "Permissions/FakePermissionBackend.h"
#include "Permissions/PermissionsManager.h"
#include "Platform/FakeTimers.h"
#include "Platform/Formatters.h"
#include "Recording/AudioRecorder.h"
#include "Recording/DeviceManager.h"
#include "Recording/FakeAudioDeviceSystem.h"
#include "Recording/FakeRecorderPlatform.h"
#include "Settings/AppSettings.h"
#include "Storage/StorageManager.h"
#include "Transcription/AnalysisService.h"
#include "Transcription/FakeFileTranscriber.h"
#include "Transcription/TranscriptionQueue.h"
#include "Transcription/WhisperTranscriber.h"
#include "UI/Controls/FakeDesktopServices.h"
#include "UI/Recording/RecordingSession.h"
#include "UI/Recording/RecordingViewModel.h"
#include "UI/Shell/RootGateViewModel.h"
#include "testing/AppEnvironment.h"
#include "testing/TemporaryFolder.h"

using namespace vesk;
using Tint = RecordingViewModel::Tint;

namespace {

// The id is what the recorder platform is asked to open and the uid is what the settings remember,
// so tests compare micDeviceIDs with the one and selectedDeviceUID with the other.
const AudioInputDevice builtIn{1, "alsa_input.pci-0000_00_1f.3.analog-stereo", "Built-in Audio", true};
const AudioInputDevice headset{2, "bluez_input.headset", "Headset", false};

/// The page on real services (library on disk, device catalogue, recorder, queue, a signed-out
/// account) over fake platforms: audio devices and recorder platform the test drives, a clock
/// and timers it moves.
struct Rig {
    // The order of the members matters: each is built from those above it, and destruction runs in
    // reverse. The page therefore goes first, while the services it refers to still exist, and the
    // folder goes last, after the database opened inside it.
    testing::TemporaryFolder folder;
    StorageManager storage{folder.path() / "Vesk"};
    DatabaseManager database{storage.databaseURL()};
    MediaRepository repository{database.dbQueue()};
    AppSettings settings;
    QNetworkAccessManager network;
    AuthManager auth{std::make_unique<FakeSecretStore>(), settings, network, QStringLiteral("9.9.9")};
    // The model folder lies inside the temporary folder, so a model installed on the machine is
    // not found. The hint to download one, checked in the last test, depends on this.
    WhisperTranscriber whisper{settings, storage.root() / "whisper-models", {}};
    AnalysisService analysis{settings, auth, repository, network};
    std::shared_ptr<FakeAudioDeviceSystem> audio = std::make_shared<FakeAudioDeviceSystem>();
    std::unique_ptr<DeviceManager> devices;
    // Not owned: the recorder holds the platform, and this pointer is good for as long as the
    // recorder lives.
    FakeRecorderPlatform *platform = nullptr;
    std::unique_ptr<AudioRecorder> recorder;
    std::unique_ptr<RecordingsManager> recordings;
    std::shared_ptr<FakeFileTranscriber> engine = std::make_shared<FakeFileTranscriber>();
    TranscriptionCoordinator coordinator;
    std::unique_ptr<TranscriptionQueue> queue;
    // The session reads this member anew at each call, so assigning to it moves the wall clock.
    // The page notices only when one of its timers fires, which is why tests change the time first
    // and advance the timers after.
    QDateTime now = QDateTime(QDate(2025, 3, 3), QTime(9, 0), Qt::UTC);
    std::unique_ptr<RecordingSession> session;
    FakeDesktopServices desktop;
    FakeTimers timers;
    std::unique_ptr<RecordingViewModel> page;

    // The devices are put into the fake before the DeviceManager is made, so the catalogue starts
    // out with them and a test can read the picker without waiting for a change notice.
    explicit Rig(std::vector<AudioInputDevice> attached = {builtIn, headset})
    {
        audio->devices = std::move(attached);
        devices = std::make_unique<DeviceManager>(audio, settings);
        auto fake = std::make_unique<FakeRecorderPlatform>();
        // The pointer has to be taken before the platform is moved into the recorder, since the
        // move leaves the local one empty.
        platform = fake.get();
        // This callback and those below capture the Rig itself, so a Rig has to stay where it was
        // built.
        recorder = std::make_unique<AudioRecorder>([this] { return storage.recordingsFolder(); }, std::move(fake),
                                                   settings);
        // As the application wires it.
        recorder->setMicrophoneFallback([this](const AudioInputDevice &lost) { return devices->replacementFor(lost); });
        recordings = std::make_unique<RecordingsManager>(repository, storage.root());
        // One fake stands for both engines, so its runs list collects each started job whichever
        // engine the job names.
        queue = std::make_unique<TranscriptionQueue>(engine, engine, coordinator);
        // As the application wires them: a deleted item takes its job along.
        QObject::connect(recordings.get(), &RecordingsManager::itemDeleting, queue.get(),
                         &TranscriptionQueue::itemDeleted);
        // Made once here and not in openPage, so that the start time and the registering of
        // finished files carry on while no page exists.
        session = std::make_unique<RecordingSession>(*recorder, *recordings, [this] { return now; });
        openPage();
    }

    // Opens the page afresh, as returning to its section does. The old page is reset first because
    // a plain assignment would build the new one while the old was still alive on the same
    // recorder and timers. References to the earlier page are no longer valid afterwards.
    void openPage()
    {
        page.reset();
        page = std::make_unique<RecordingViewModel>(RecordingViewModel::Services{
            *devices, *recorder, *recordings, *queue, *session, desktop, timers.factory(), repository, analysis, whisper,
            auth});
    }

    // Starts through the page's button and waits until the recorder has left its starting phase.
    // To be called only while nothing is recorded, since the same button would stop a running
    // recording.
    void startRecording()
    {
        page->toggle();
        QTRY_VERIFY_WITH_TIMEOUT(!recorder->isStarting(), 5000);
        QVERIFY(recorder->isRecording());
    }

    // Inserts only the library's database row; no audio file is written. The list learns of it
    // over the event loop, so callers wait for the row count. No title is set, which makes the row
    // show its date as its name. The defaults appear as "1:01" (61,000 ms) and "2.4 MB" (2,400,000
    // bytes).
    void addRecording(const std::string &name, double createdAt, std::int64_t durationMs = 61'000)
    {
        MediaItemRecord record;
        record.id = Uuid::random().lowercase();
        record.kind = MediaKind::recording;
        record.createdAt = createdAt;
        record.audioRelPath = "recordings/" + name;
        record.audioSizeBytes = 2'400'000;
        record.durationMs = durationMs;
        repository.insertMediaItem(record);
    }

    /// A row as the list shows it, with the date its confirmation and player show.
    QVariantMap row(int index) const
    {
        // The date comes from the manager's list at the same index as the model's row, so both
        // lists must be in step and the index in range. Callers make sure of this by waiting for
        // the expected row count first.
        const RecordingListModel &rows = *page->recordings();
        const QModelIndex at = rows.index(index);
        return {{"id", rows.data(at, RecordingListModel::IdRole)},
                {"name", rows.data(at, RecordingListModel::NameRole)},
                {"detail", rows.data(at, RecordingListModel::DetailRole)},
                {"selected", rows.data(at, RecordingListModel::SelectedRole)},
                {"dateText", format::mediumDateTime(recordings->recordings().at(index).dateTime())}};
    }
    QStringList entryTexts() const
    {
        QStringList texts;
        for (const QVariant &entry : page->microphoneEntries())
            texts << entry.toMap().value("text").toString();
        return texts;
    }
};

} // namespace

class RecordingViewModelTest : public QObject {
    Q_OBJECT

private slots:
    // Runs once before all tests. The settings are redirected so that the user's own are neither
    // read nor changed, and the locale is fixed because dates and sizes are compared as formatted
    // text.
    void initTestCase()
    {
        testing::useAppSettingsIn(settingsFolder_.path());
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }
    // Runs before each test and each data row. Without it a microphone remembered by one test
    // would be the chosen one in the next, where the built-in default is expected.
    void init() { QSettings().clear(); }

    void idleAndRecordingFaces()
    {
        Rig rig;
        RecordingViewModel &page = *rig.page;
        QCOMPARE(page.title(), "Recording");
        QCOMPARE(page.clockText(), "00:00:00");
        QVERIFY(!page.isRecording());
        QCOMPARE(page.recordSymbol(), "record.circle");
        QCOMPARE(page.recordSymbolTint(), Tint::Red);
        QCOMPARE(page.recordButtonName(), "Start recording");
        QCOMPARE(page.recordButtonHelp(), QString());
        QVERIFY(page.recordButtonEnabled());
        QCOMPARE(page.statusText(), "Ready");
        QCOMPARE(rig.entryTexts(), (QStringList{"Built-in Audio (built-in)", "Headset"}));
        QCOMPARE(page.microphoneIndex(), 0); // the first built-in device is chosen by default

        QSignalSpy faces(&page, &RecordingViewModel::recorderStateChanged);
        rig.startRecording();
        QVERIFY(faces.count() >= 1);
        QCOMPARE(rig.platform->micDeviceIDs, std::vector<std::uint32_t>{builtIn.id});
        QCOMPARE(page.recordSymbol(), "stop.fill");
        QCOMPARE(page.recordSymbolTint(), Tint::White);
        QCOMPARE(page.recordButtonName(), "Stop recording");
        QCOMPARE(page.statusText(), QString::fromUtf8("Recording\u2026"));

        // The clock follows the session's start time, ten times a second.
        rig.now = rig.now.addMSecs(65'400);
        // One tick is enough, because the time shown is computed from the start time and not
        // counted up by ticks: 65.4 s gives 00:01:05, and another 3600 s gives 01:01:05.
        rig.timers.advance(RecordingViewModel::tickInterval);
        QCOMPARE(page.clockText(), "00:01:05");
        rig.now = rig.now.addSecs(3600);
        rig.timers.advance(RecordingViewModel::tickInterval);
        QCOMPARE(page.clockText(), "01:01:05");

        // The second press stops the recording within the call, so the idle face is read without
        // waiting.
        page.toggle();
        QVERIFY(!page.isRecording());
        QCOMPARE(page.clockText(), "00:00:00");
        QCOMPARE(page.statusText(), "Ready");
        // The fake timer factory is handed to the page, so a count of zero proves that its ticker
        // ended with the recording and an idle page wakes for nothing.
        QCOMPARE(rig.timers.activeCount(), std::size_t(0));
    }

    // A minimised window's page lets its clock rest, and shows the running time at once when
    // it is back on screen.
    void theClockRestsWhileThePageIsNotShown()
    {
        Rig rig;
        RecordingViewModel &page = *rig.page;
        rig.startRecording();
        // The count is remembered and later compared with one less, so the test does not depend on
        // the ticker being the sole timer.
        const std::size_t ticking = rig.timers.activeCount();
        QSignalSpy clock(&page, &RecordingViewModel::clockTextChanged);

        page.setShown(false);
        QCOMPARE(rig.timers.activeCount(), ticking - 1);
        // Nor do the levels come to the window's thread.
        QSignalSpy level(&page, &RecordingViewModel::micLevelChanged);
        const std::uint32_t frames = 4800;
        // A block of 4800 samples at 0.5, well above silence, so a page that was shown would have
        // a level change to report. The events are processed before the check because such a
        // report may be waiting in the queue.
        rig.platform->mics.back()->deliver({{48000, 1, false}, frames, std::vector<float>(frames, 0.5f)});
        QCoreApplication::processEvents();
        QCOMPARE(level.count(), 0);
        rig.now = rig.now.addSecs(30);
        // Thirty seconds hold 300 ticks of 100 ms, so a clock still running would have signalled
        // by now.
        rig.timers.advance(std::chrono::seconds(30));
        QCOMPARE(clock.count(), 0);

        // Showing the page catches up within the call: the timers are not advanced between here
        // and the checks, yet the clock reads 30 s and the level held back arrives as a single
        // change.
        page.setShown(true);
        QCOMPARE(page.clockText(), "00:00:30");
        QCOMPARE(level.count(), 1);
        QCOMPARE(rig.timers.activeCount(), ticking);
        rig.now = rig.now.addSecs(1);
        rig.timers.advance(RecordingViewModel::tickInterval);
        QCOMPARE(page.clockText(), "00:00:31");

        // A recording that starts while the page is not shown does not start the clock either.
        page.toggle();
        // The recorder must have stopped first, because startRecording presses the same toggle and
        // would otherwise end the recording.
        QTRY_VERIFY(!rig.recorder->isRecording());
        page.setShown(false);
        rig.startRecording();
        QCOMPARE(rig.timers.activeCount(), ticking - 1);
    }

    // Each stop registers the file once, also when the page is not shown; coming back during
    // a recording shows its running time.
    void theSessionOutlivesThePage()
    {
        Rig rig;
        rig.startRecording();
        rig.page.reset(); // another section is shown
        rig.now = rig.now.addSecs(42);
        // The new page has to take the running time from the session while it is being built,
        // since no timer is advanced before the clock is read.
        rig.openPage();
        QCOMPARE(rig.page->clockText(), "00:00:42");
        QCOMPARE(rig.page->recordSymbol(), "stop.fill");

        rig.page.reset();
        QSignalSpy listed(rig.recordings.get(), &RecordingsManager::recordingsChanged);
        // Stopped on the recorder itself with no page alive, so the item that appears can only
        // have been registered by the session.
        rig.recorder->stop();
        QTRY_COMPARE(rig.recordings->recordings().size(), 1);
        const Recording recording = rig.recordings->recordings().first();
        QCOMPARE(recording.url, *rig.recorder->currentURL());
        QVERIFY(recording.multichannel);
        // The start time must be gone after a stop, or a page opened later would show a clock for
        // a recording that has ended.
        QVERIFY(!rig.session->startedAt());

        // A second recording, stopped from the page: one more item, not two.
        rig.openPage();
        rig.startRecording();
        rig.page->toggle();
        QTRY_COMPARE(rig.recordings->recordings().size(), 2);
        // QTRY_COMPARE is content as soon as the size is 2, so it cannot notice a third item. The
        // pause gives a second registration of the same file time to arrive before the size is
        // read again.
        QTest::qWait(50);
        QCOMPARE(rig.recordings->recordings().size(), 2);
    }

    void aFailedStartRegistersNothing()
    {
        Rig rig;
        rig.platform->micStartFailure = "device busy";
        // The button is pressed directly because startRecording insists on a running recording,
        // and this start is meant to fail.
        rig.page->toggle();
        QTRY_VERIFY_WITH_TIMEOUT(!rig.recorder->isStarting(), 5000);
        QVERIFY(!rig.recorder->isRecording());
        QVERIFY(rig.page->errorText().contains("device busy"));
        QTest::qWait(50);
        QCOMPARE(rig.recordings->recordings().size(), 0);
    }

    // A desktop whose sound server lets the application record but has no microphone plugged
    // in (an unplugged headset): the main window opens over the library, and the Recording page
    // asks for a microphone instead of the permissions gate covering everything.
    void noMicrophoneIsAStateOfThePageNotAGate()
    {
        // Stored before the settings and the gate are made, so that both begin with onboarding
        // finished and the missing microphone is the only thing left that could hold back the main
        // window.
        QSettings().setValue(QStringLiteral("onboardingDone"), true);
        auto backend = std::make_unique<FakePermissionBackend>();
        backend->availability = {true, true, true};   // the sound server lets it record
        PermissionsManager permissions(std::move(backend));
        Rig rig(std::vector<AudioInputDevice>{});
        RootGateViewModel gate(permissions, rig.settings);
        QCOMPARE(gate.branch(), RootGateViewModel::Branch::MainWindow);
        QVERIFY(!rig.page->recordButtonEnabled());
        QCOMPARE(rig.page->recordButtonHelp(), "Connect a microphone first");

        // The change reaches the page over the event loop. The gate is read again afterwards,
        // since plugging a device in must not move it either.
        rig.audio->changeDevices({builtIn});   // plugged in
        QTRY_VERIFY(rig.page->recordButtonEnabled());
        QCOMPARE(rig.page->recordButtonHelp(), QString());
        QCOMPARE(gate.branch(), RootGateViewModel::Branch::MainWindow);
    }

    void withoutInputDevices()
    {
        QSettings().setValue("selectedMicrophoneUID", "usb-0123456789abcdef"); // 20 characters
        Rig rig(std::vector<AudioInputDevice>{});
        RecordingViewModel &page = *rig.page;
        // The shortened uid keeps its first 13 characters and ends in an ellipsis. With nothing
        // attached, "No input devices" takes entry 0 and the missing microphone entry 1, which is
        // why the chosen index is 1 here but 0 where other devices are attached.
        QCOMPARE(rig.entryTexts(), (QStringList{"No input devices", QString::fromUtf8("Unavailable (usb-012345678\u2026)")}));
        QCOMPARE(page.microphoneIndex(), 1);
        QVERIFY(!page.recordButtonEnabled());
        QCOMPARE(page.recordSymbolTint(), Tint::Secondary);
        QCOMPARE(page.recordButtonHelp(), "Connect a microphone first");
        QCOMPARE(page.statusText(), QString::fromUtf8("Selected microphone unavailable \u2014 using default"));
        // The press must be ignored even when it bypasses the disabled button. A start would run
        // on after the call, hence the short wait before checking that no capture was made.
        page.toggle();
        QTest::qWait(20);
        QVERIFY(rig.platform->mics.empty());
        page.selectMicrophone(0); // "No input devices" chooses nothing
        QCOMPARE(rig.devices->selectedDeviceUID(), "usb-0123456789abcdef");
    }

    // The two sides of the limit: 16 characters are shown whole, while 17 are cut to the first 13
    // plus an ellipsis, which makes 14.
    void unavailableUidIsShortenedFrom17Characters_data()
    {
        QTest::addColumn<QString>("uid");
        QTest::addColumn<QString>("entry");
        QTest::newRow("16 characters") << "abcdefghijklmnop" << "Unavailable (abcdefghijklmnop)";
        QTest::newRow("17 characters") << "abcdefghijklmnopq" << QString::fromUtf8("Unavailable (abcdefghijklm\u2026)");
    }
    void unavailableUidIsShortenedFrom17Characters()
    {
        QFETCH(QString, uid);
        QFETCH(QString, entry);
        // Stored before the Rig is built, so the page opens with a remembered microphone that is
        // not among the attached ones.
        QSettings().setValue("selectedMicrophoneUID", uid);
        Rig rig;
        QCOMPARE(rig.entryTexts(), (QStringList{entry, "Built-in Audio (built-in)", "Headset"}));
        QCOMPARE(rig.page->microphoneIndex(), 0);
        QVERIFY(rig.page->recordButtonEnabled()); // the next start takes the fallback
    }

    void choosingAMicrophoneRemembersIt()
    {
        Rig rig;
        QSignalSpy changed(rig.page.get(), &RecordingViewModel::microphonesChanged);
        rig.page->selectMicrophone(1);
        QCOMPARE(rig.devices->selectedDeviceUID(), headset.uid);
        // Read through a separate QSettings object to show that the choice was stored and not just
        // held by the device catalogue, so a later start of the application finds it.
        QCOMPARE(QSettings().value("selectedMicrophoneUID").toString(), headset.uid);
        QCOMPARE(rig.page->microphoneIndex(), 1);
        QVERIFY(changed.count() >= 1);
        rig.startRecording();
        QCOMPARE(rig.platform->micDeviceIDs, std::vector<std::uint32_t>{headset.id});
    }

    void losingTheMicrophoneWhileRecording_data()
    {
        QTest::addColumn<bool>("builtInPresent");
        QTest::newRow("switches to the built-in microphone") << true;
        QTest::newRow("stops without a fallback") << false;
    }
    void losingTheMicrophoneWhileRecording()
    {
        QFETCH(bool, builtInPresent);
        Rig rig(builtInPresent ? std::vector{builtIn, headset} : std::vector{headset});
        // The headset is the second entry beside the built-in microphone and the first when it is
        // alone.
        rig.page->selectMicrophone(builtInPresent ? 1 : 0);
        rig.startRecording();
        // The device list changes and the capture ends, in either order: one replacement only.
        rig.audio->changeDevices(builtInPresent ? std::vector{builtIn} : std::vector<AudioInputDevice>{});
        QCoreApplication::processEvents();
        // The changed device list alone replaces nothing. The switch waits for the capture itself
        // to end, which the next step brings about.
        QCOMPARE(rig.platform->micDeviceIDs, (std::vector<std::uint32_t>{headset.id}));
        rig.platform->mics.back()->lose(MicCapture::Loss::device);
        if (builtInPresent) {
            QTRY_COMPARE(rig.platform->micDeviceIDs, (std::vector<std::uint32_t>{headset.id, builtIn.id}));
            // The comparison above succeeds with the first replacement, so the pause is needed to
            // show that no second one follows.
            QTest::qWait(50);
            QCOMPARE(rig.platform->micDeviceIDs, (std::vector<std::uint32_t>{headset.id, builtIn.id}));
            QVERIFY(rig.recorder->isRecording());
            // A switch during a recording also changes the remembered microphone, unlike a loss
            // while idle, which leaves the choice as it was.
            QCOMPARE(rig.devices->selectedDeviceUID(), builtIn.uid);
            QCOMPARE(rig.page->errorText(), "Selected microphone was disconnected. Switched to Built-in Audio.");
        } else {
            QTRY_VERIFY(!rig.recorder->isRecording());
            QCOMPARE(rig.page->errorText(), "Selected microphone was disconnected and no fallback is available.");
            QTRY_COMPARE(rig.recordings->recordings().size(), 1); // the partial file is kept
        }
    }

    // While idle, a lost microphone stays the chosen one and no capture is opened. The picker
    // shows its uid, "bluez_input.headset", cut to 13 characters, and the status line says that
    // the default will be used.
    void losingTheMicrophoneWhileIdleOnlyShowsIt()
    {
        Rig rig;
        rig.page->selectMicrophone(1);
        rig.audio->changeDevices({builtIn});
        QTRY_VERIFY(rig.page->selectedMicrophoneMissing());
        QVERIFY(rig.platform->mics.empty());
        QCOMPARE(rig.devices->selectedDeviceUID(), headset.uid);
        QCOMPARE(rig.page->statusText(), QString::fromUtf8("Selected microphone unavailable \u2014 using default"));
        QCOMPARE(rig.entryTexts().first(), QString::fromUtf8("Unavailable (bluez_input.h\u2026)"));
    }

    void rowsShowNameDetailAndSelection()
    {
        Rig rig;
        QCOMPARE(rig.page->hasRecordings(), false);
        QCOMPARE(rig.page->emptyText(), "No recordings yet");
        // The durations lie on either side of one hour: 3,599,000 ms shows as 59:59 and 3,600,000
        // ms as 1:00:00. The list puts the newest first, so b.m4a, with the larger creation time,
        // is row 0.
        rig.addRecording("a.m4a", 1'741'000'000, 3'599'000);
        rig.addRecording("b.m4a", 1'741'100'000, 3'600'000);
        QTRY_COMPARE(rig.page->recordings()->rowCount(), 2);
        QCOMPARE(rig.row(0).value("detail").toString(), QString::fromUtf8("1:00:00 \u00B7 2.4 MB"));
        QCOMPARE(rig.row(1).value("detail").toString(), QString::fromUtf8("59:59 \u00B7 2.4 MB"));
        QCOMPARE(rig.row(0).value("name").toString(), rig.row(0).value("dateText").toString()); // untitled
        QVERIFY(!rig.row(0).value("selected").toBool());

        rig.page->select(rig.row(1).value("id").toString());
        QVERIFY(!rig.row(0).value("selected").toBool());
        QVERIFY(rig.row(1).value("selected").toBool());
        // An id that is not listed must leave the earlier mark in place and not clear it.
        rig.page->select(QStringLiteral("not-a-recording"));
        QVERIFY(rig.row(1).value("selected").toBool());

        rig.page->reveal(rig.row(0).value("id").toString());
        QCOMPARE(rig.desktop.revealedFiles, std::vector{rig.storage.recordingsFolder() / "b.m4a"});
        rig.page->openRecordingsFolder();
        QCOMPARE(rig.desktop.openedFolders, std::vector{rig.storage.root() / "recordings"});
    }

    void deletingOneAfterItsConfirmation()
    {
        Rig rig;
        rig.addRecording("a.m4a", 1'741'000'000);
        QTRY_COMPARE(rig.page->recordings()->rowCount(), 1);
        const QString id = rig.row(0).value("id").toString();

        rig.page->requestDelete(id);
        QVERIFY(rig.page->confirmingDelete());
        QCOMPARE(rig.page->deleteOneTitle(), "Delete this recording?");
        QCOMPARE(rig.page->deleteOneMessage(), rig.row(0).value("dateText").toString());
        rig.page->dismissConfirmation(); // "Cancel"
        QVERIFY(!rig.page->confirmingDelete());
        // Confirming acts on the recording kept by the request, and dismissing has emptied that.
        // The wait gives a deletion time to show in the list, which would not change within the
        // call.
        rig.page->confirmDelete();       // nothing waits for it any more
        QTest::qWait(20);
        QCOMPARE(rig.page->recordings()->rowCount(), 1);

        rig.page->requestDelete(id);
        rig.page->confirmDelete();
        // No a.m4a was ever written to the disk, so this also shows that a recording whose file is
        // absent can be deleted.
        QTRY_COMPARE(rig.page->recordings()->rowCount(), 0);
        QVERIFY(!rig.page->confirmingDelete());
    }

    // The row's job is cancelled before its recording goes; the job leaves nothing behind.
    void deletingARowCancelsItsJob_data()
    {
        QTest::addColumn<bool>("running");
        QTest::newRow("queued") << false;
        QTest::newRow("running") << true;
    }
    void deletingARowCancelsItsJob()
    {
        QFETCH(bool, running);
        Rig rig;
        rig.addRecording("a.m4a", 1'741'000'000);
        rig.addRecording("b.m4a", 1'741'000'100);
        QTRY_COMPARE(rig.page->recordings()->rowCount(), 2);
        // Copies, not references, because the list changes when a recording is deleted. The newest
        // comes first, so the older a.m4a is at index 1.
        const Recording first = rig.recordings->recordings().at(1);
        const Recording second = rig.recordings->recordings().at(0);
        const auto job = [](const Recording &r) {
            return TranscriptionJob{r.id, r.url, "job", "auto", r.multichannel, TranscriptionEngine::local};
        };
        rig.queue->enqueue(job(first));
        rig.queue->enqueue(job(second));
        QTRY_COMPARE(rig.engine->runs.size(), std::size_t(1)); // one runs, the other waits
        // Which of the two jobs starts first is asked and not assumed. The other one must then be
        // queued, since one job runs at a time.
        const bool firstRuns = rig.queue->state(first.id)->kind == TranscriptionQueue::State::Kind::running;
        QCOMPARE(rig.queue->state(firstRuns ? second.id : first.id)->kind, TranscriptionQueue::State::Kind::queued);
        // Picks the job in the state the data row asks for. If the first one runs, running = true
        // gives the first and running = false the second; if the second one runs, the choice is
        // reversed.
        const Recording &doomed = running == firstRuns ? first : second;

        rig.page->requestDelete(doomed.idText());
        rig.page->confirmDelete();
        QTRY_VERIFY(!rig.queue->state(doomed.id));
        const Recording &kept = &doomed == &first ? second : first;
        QTRY_COMPARE(rig.queue->state(kept.id)->kind, TranscriptionQueue::State::Kind::running); // the next goes on
        // A cancelled run may report its end late. The pause lets that report arrive, so that the
        // check below would see a state put back for the deleted recording.
        QTest::qWait(50);
        QVERIFY(!rig.queue->state(doomed.id)); // no error left for the gone item
        QCOMPARE(rig.queue->states().size(), std::size_t(1));
        QTRY_COMPARE(rig.page->recordings()->rowCount(), 1);
        // The job that remains ends, so that no engine thread outlives the test.
        for (const auto &run : rig.engine->runs)
            run->succeed();
        QTRY_VERIFY(rig.queue->states().empty());
        for (const auto &run : rig.engine->runs)
            QTRY_VERIFY(run->hasEnded());
    }

    void deletingAllAfterItsConfirmation()
    {
        Rig rig;
        // With an empty list the request itself is refused, so no question opens even when the
        // disabled button is bypassed.
        rig.page->requestDeleteAll(); // the button is disabled with an empty list
        QVERIFY(!rig.page->confirmingDeleteAll());
        rig.addRecording("a.m4a", 1'741'000'000);
        rig.addRecording("b.m4a", 1'741'000'100);
        QTRY_COMPARE(rig.page->recordings()->rowCount(), 2);
        QCOMPARE(rig.page->deleteAllTitle(), "Delete all recordings?");
        QCOMPARE(rig.page->deleteAllMessage(), "2 file(s) will be permanently removed.");
        rig.page->requestDeleteAll();
        QVERIFY(rig.page->confirmingDeleteAll());
        rig.page->dismissConfirmation();
        QCOMPARE(rig.page->recordings()->rowCount(), 2);
        rig.page->requestDeleteAll();
        rig.page->confirmDeleteAll();
        QTRY_COMPARE(rig.page->recordings()->rowCount(), 0);
        QVERIFY(!rig.page->confirmingDeleteAll());
    }

    void thePlayerSheetComesAndGoes()
    {
        Rig rig;
        rig.addRecording("a.m4a", 1'741'000'000);
        QTRY_COMPARE(rig.page->recordings()->rowCount(), 1);
        QSignalSpy changed(rig.page.get(), &RecordingViewModel::playerChanged);
        rig.page->play(rig.row(0).value("id").toString());
        // A QPointer turns null when its object is destroyed, which lets the test follow the
        // player's end without keeping it alive.
        QPointer<PlayerViewModel> player = rig.page->player();
        QVERIFY(player);
        QCOMPARE(player->dateText(), rig.row(0).value("dateText").toString());
        QCOMPARE(player->detailText(), QString::fromUtf8("1:01 \u00B7 2.4 MB"));
        QCOMPARE(player->player()->file(), rig.storage.recordingsFolder() / "a.m4a");
        // The page lets go of the player at once, but the object is destroyed later from the event
        // loop, because its own done() is still running at this point. The signal counted below
        // comes twice, once for opening and once for closing.
        player->done();
        QVERIFY(!rig.page->player());
        QTRY_VERIFY(!player);
        QCOMPARE(changed.count(), 2);
    }

    // A click opens the recording's detail sheet, which follows the listed version of it.
    void theDetailSheetFollowsTheList()
    {
        Rig rig;
        rig.addRecording("a.m4a", 1'741'000'000);
        QTRY_COMPARE(rig.page->recordings()->rowCount(), 1);
        const QString id = rig.row(0).value("id").toString();
        rig.page->select(id);
        QVERIFY(rig.row(0).value("selected").toBool());
        QPointer<ItemDetailViewModel> detail = rig.page->detail();
        QVERIFY(detail);
        QCOMPARE(detail->titleText(), rig.row(0).value("name").toString());
        QCOMPARE(detail->player()->file(), rig.storage.recordingsFolder() / "a.m4a");

        // The title is written straight to the repository, so it can reach the open sheet only by
        // way of the refreshed list.
        rig.repository.setTitle("Retro", *Uuid::parse(id.toStdString()));
        QTRY_COMPARE(detail->titleText(), "Retro");

        detail->close();
        QVERIFY(!rig.page->detail());
        QTRY_VERIFY(!detail);
        QVERIFY(rig.row(0).value("selected").toBool());
        // The row is already marked, so selecting it changes no selection; the sheet must open all
        // the same.
        rig.page->select(id); // the marked row opens again
        QVERIFY(rig.page->detail());
        // An unknown id must neither close nor replace the sheet that is open.
        rig.page->select(QStringLiteral("not-a-recording"));
        QVERIFY(rig.page->detail());
    }

    // The job is built from the listed recording: its file, not its title, names it, and an
    // earlier failure is cleared first.
    void transcribingQueuesAJobForTheFile()
    {
        Rig rig;
        rig.addRecording("Meeting-2025-03-03.m4a", 1'741'000'000);
        QTRY_COMPARE(rig.page->recordings()->rowCount(), 1);
        const QString id = rig.row(0).value("id").toString();
        const Uuid uuid = *Uuid::parse(id.toStdString());
        rig.repository.setTitle("Planning", uuid);
        QTRY_COMPARE(rig.row(0).value("name").toString(), "Planning");
        rig.page->select(id);

        // The first round ends in a failure that stays with the recording. The second round gets
        // its own run, two in all, only if that failed job is cleared before the new one is
        // queued.
        for (int attempt = 0; attempt < 2; ++attempt) {
            rig.page->transcribe(uuid, "de", TranscriptionEngine::local);
            QTRY_COMPARE(rig.engine->runs.size(), size_t(attempt + 1));
            const TranscriptionJob &job = rig.engine->runs.back()->job;
            QCOMPARE(job.id, uuid);
            QCOMPARE(job.sourceURL, rig.storage.recordingsFolder() / "Meeting-2025-03-03.m4a");
            QCOMPARE(job.displayName, "Meeting-2025-03-03.m4a");
            QCOMPARE(job.language, "de");
            QCOMPARE(job.engine, TranscriptionEngine::local);
            rig.engine->runs.back()->fail("decoder broke");
            // Waiting for the failure to reach the sheet makes sure the next round meets a failed
            // job and not one still running.
            QTRY_COMPARE(rig.page->detail()->queueKind(), ItemDetailViewModel::QueueKind::Failed);
        }
    }

    // Mended: a recording deleted elsewhere keeps its open sheet but can no longer be queued.
    void aDeletedRecordingKeepsItsSheetButQueuesNothing()
    {
        Rig rig;
        rig.addRecording("a.m4a", 1'741'000'000);
        QTRY_COMPARE(rig.page->recordings()->rowCount(), 1);
        const QString id = rig.row(0).value("id").toString();
        const Uuid uuid = *Uuid::parse(id.toStdString());
        rig.page->select(id);
        const QString title = rig.page->detail()->titleText();
        // Deleted through the manager and not through the page, as another part of the application
        // would do it.
        rig.recordings->deleteRecording(rig.recordings->recordings().first());
        QTRY_COMPARE(rig.page->recordings()->rowCount(), 0);
        QVERIFY(rig.page->detail());
        QCOMPARE(rig.page->detail()->titleText(), title);
        QVERIFY(!rig.page->detail()->transcribeEnabled());
        // Called directly, past the disabled button, to show that the page looks the recording up
        // in the list itself before it queues anything.
        rig.page->transcribe(uuid, "auto", TranscriptionEngine::local);
        QVERIFY(rig.queue->states().empty());
        QVERIFY(rig.engine->runs.empty());
    }

    // Both engines unavailable: nobody signed in and no local model.
    void theDialogGetsBothHints()
    {
        Rig rig;
        rig.addRecording("a.m4a", 1'741'000'000);
        QTRY_COMPARE(rig.page->recordings()->rowCount(), 1);
        rig.page->select(rig.row(0).value("id").toString());
        rig.page->detail()->requestTranscribe();
        TranscribeDialogViewModel *dialog = rig.page->detail()->transcribeDialog();
        QVERIFY(dialog);
        // The dialog opens with the cloud chosen, so its caption asks for a sign-in; choosing the
        // local method below brings the other hint.
        QVERIFY(!dialog->confirmEnabled());
        QCOMPARE(dialog->methodCaption(), "Sign in to transcribe in the cloud");
        dialog->selectCloud(false);
        QCOMPARE(dialog->methodCaption(), "Download a Whisper model in the Models tab");
    }

private:
    // A member of the test object, so the folder holding the settings lasts through all the tests.
    testing::TemporaryFolder settingsFolder_;
};

// Provides the application object whose event loop the polled checks and queued signals need. The
// .moc file is included below because a class with Q_OBJECT is defined in this source file and not
// in a header.
QTEST_MAIN(RecordingViewModelTest)
#include "RecordingViewModel_test.moc"
