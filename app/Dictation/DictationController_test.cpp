/*
 * Runs a DictationController against fakes and checks what a key press, speech and release lead
 * to. A Rig wires a fake cloud service, a library in a temporary folder, a fake microphone and the
 * desktop fakes to one controller. The tests press and release through the hotkey monitor, deliver
 * samples to the microphone's capture, and read the results from the state, the cues, the
 * injector's calls, the service's recorded requests and the store. How the service answers has to
 * be set up before the press, because the stream is requested while the recording still runs. The
 * end of a transcription and the storing of its entry arrive through the event loop, so the tests
 * wait for them with QTRY macros.
 */
#include <fstream>

#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>

#include "testing/CloudTestAccount.h"
#include "Cloud/VocabularyAnalyzer.h"
#include "Database/DatabaseManager.h"
#include "Dictation/DictationController.h"
#include "Dictation/DictationPlaceholder.h"
#include "Dictation/DictationStore.h"
#include "Dictation/FakeDictationPlatform.h"
#include "Dictation/VocabularyStore.h"
#include "Dictation/WavFile.h"
#include "Permissions/FakePermissionBackend.h"
#include "Permissions/PermissionsManager.h"
#include "Recording/DeviceManager.h"
#include "Recording/FakeAudioDeviceSystem.h"
#include "Platform/FakeTimers.h"
#include "Storage/StorageManager.h"
#include "Transcription/StreamSession.h"
#include "Transcription/TranscriptionCoordinator.h"
#include "Transcription/WhisperTranscriber.h"
#include "testing/TaskWait.h"
#include "testing/TemporaryFolder.h"

using namespace vesk;

namespace {

// Shared by the frontmost application of the Rig, the vocabulary rows and the expected target,
// which have to name the same identifier for the key terms to be found.
constexpr const char *kate = "org.kde.kate";

/// Everything a dictation touches: the fake cloud service with a signed-in account, a library
/// in a temporary folder, a microphone, the desktop's fakes and the controller.
struct Rig {
    // The order of these members matters: C++ initialises them as declared, and later ones take
    // references to earlier ones (storage before database, database before repository, repository
    // before store). Destruction runs backwards, so the controller, declared last, goes before the
    // services it refers to.
    testing::CloudTestAccount account;
    testing::TemporaryFolder folder;
    StorageManager storage{folder.path() / "Vesk"};
    DatabaseManager database{storage.databaseURL()};
    MediaRepository repository{database.dbQueue()};
    DictationStore store{repository, storage.root()};
    VocabularyAnalyzer analyzer{account.settings, *account.auth, account.network};
    VocabularyStore vocabulary{repository, analyzer};
    WhisperTranscriber whisper{account.settings, folder.path() / "models", {QStringLiteral("en")}};
    std::shared_ptr<FakeAudioDeviceSystem> audio = makeAudio();
    DeviceManager devices{audio, account.settings};
    // Must stay above `permissions`: makePermissions() writes this pointer while that member is
    // initialised. Declared below it, the nullptr initialiser would run afterwards and wipe the
    // pointer out.
    FakePermissionBackend *permissionBackend = nullptr;
    std::unique_ptr<PermissionsManager> permissions = makePermissions();
    TranscriptionCoordinator coordinator;
    // Asks the coordinator whether other transcription work should hold back. The tests expect
    // true from the start of a recording until the dictation has ended, in success or failure.
    std::function<bool()> paused = coordinator.shouldPause();

    FakeDictationPlatform desktop{folder.path() / "tmp"};
    // These copies of the fakes' pointers let a test reach them by a short name after the
    // constructor has moved `desktop.platform` into the controller.
    FakeHotkeyMonitor *monitor = desktop.monitor;
    FakeTextInjector *injector = desktop.injector;
    FakeDictationSoundPlayer *sounds = desktop.sounds;
    FakeFrontmostApplicationSource *frontmost = desktop.frontmost;
    // Read through a callback at the time the controller asks, not copied at construction. The
    // callback holds the address of this Rig, so a Rig has to stay where it was built.
    float gain = 3.5f;
    std::unique_ptr<DictationController> controller;

    /// `streamTimers`: the time of the live streams, when the test moves it. `leftBehind` puts
    /// files into the recorder's folder before the controller starts.
    explicit Rig(TimerFactory streamTimers = {},
                 const std::function<void(const std::filesystem::path &)> &leftBehind = {})
    {
        // Has to come before the controller is built, since the platform is moved away there. An
        // empty factory leaves the timers the fake platform came with.
        if (streamTimers)
            desktop.platform.timers = std::move(streamTimers);
        if (leftBehind) {
            // Created by hand because the files must be there before the controller exists;
            // adoption of leftovers happens at its start.
            std::filesystem::create_directory(folder.path() / "tmp");
            // Without further options this call replaces the permissions, so the owner has full
            // access and group and others have none.
            std::filesystem::permissions(folder.path() / "tmp", std::filesystem::perms::owner_all);
            leftBehind(folder.path() / "tmp");
        }
        // Forgets what was recorded while the account was set up, so accountRequests() and
        // streamRequest() see just what happens from here on.
        account.service.clearRequests();
        frontmost->frontmost = FrontmostApplication{QString::fromLatin1(kate), QStringLiteral("Kate"), false};
        controller = std::make_unique<DictationController>(
            DictationController::Services{whisper, account.settings, *account.auth, devices, *permissions, coordinator,
                                          store, vocabulary, [this] { return gain; }},
            std::move(desktop.platform));
    }

    static std::shared_ptr<FakeAudioDeviceSystem> makeAudio()
    {
        // The device's identifier and the default input are the same string, so the system default
        // resolves to this microphone. Static, as a test also calls it without a Rig to get the
        // original device list back.
        auto audio = std::make_shared<FakeAudioDeviceSystem>();
        audio->devices = {AudioInputDevice{7, QStringLiteral("alsa_input.usb"), QStringLiteral("USB Mic"), false}};
        audio->defaultInputUid = QStringLiteral("alsa_input.usb");
        return audio;
    }
    std::unique_ptr<PermissionsManager> makePermissions()
    {
        auto backend = std::make_unique<FakePermissionBackend>();
        backend->availability = {true, true, true};
        // Taken before the move, which leaves `backend` empty. Through this pointer a test
        // withdraws a permission later; it then calls refresh() on the manager to have the change
        // noticed.
        permissionBackend = backend.get();
        return std::make_unique<PermissionsManager>(std::move(backend));
    }

    DictationStateKind kind() const { return controller->state().kind; }

    void setDevices(std::vector<AudioInputDevice> list)
    {
        // Noted before the list is moved into the fake, since a moved-from vector no longer tells
        // what it held. The wait below keeps a test from pressing while the DeviceManager still
        // reports the old devices.
        const bool any = !list.empty();
        audio->changeDevices(std::move(list));
        QTRY_COMPARE(devices.deviceForCapture().has_value(), any);
    }

    /// The account's dictation balance as the service reports it at the next refresh: a
    /// number of remaining seconds, null (unlimited) or nothing of dictation at all.
    void setBalance(const QString &balance)
    {
        // Returns without a refresh, so the controller meets an account whose dictation balance
        // was not fetched.
        if (balance == "none")
            return;
        QJsonObject dictation{{"limitSeconds", 1800}, {"usedSeconds", 0}};
        // A default QJsonValue is JSON null, which stands for unlimited. Other texts go through
        // toInt(), so "-5" becomes -5, and a text that is no number would silently become 0, an
        // exhausted balance.
        dictation["remainingSeconds"] = balance == "unlimited" ? QJsonValue() : QJsonValue(balance.toInt());
        account.service.setAccountStatus(QStringLiteral("ada@example.com"),
                                         {{"limits", QJsonObject{{"dictation", dictation}}}});
        // Blocks until the new balance has been fetched. This is an account request of its own, so
        // a test that counts refreshes takes its starting count after calling this.
        testing::waitForTask(account.auth->refreshAccount(account.settings.proxyBaseURL()));
    }

    int accountRequests() const
    {
        int count = 0;
        for (const auto &request : account.service.requests())
            count += request.path == "/account";
        return count;
    }
    // Gives the earliest stream request on record, or nothing when no stream was asked for. After
    // two dictations in one Rig it would still return the first.
    std::optional<testing::RecordedRequest> streamRequest() const
    {
        for (const auto &request : account.service.requests()) {
            if (request.path == "/v1/stream")
                return request;
        }
        return std::nullopt;
    }

    /// Half a second of 48 kHz stereo in 10 ms buffers.
    void speak(int buffers = 50)
    {
        // There is a capture to deliver to once a press has started the recorder. A failing
        // QVERIFY here leaves speak() but not the test that called it; the same holds for the
        // checks in dictate() and setDevices().
        FakeMicCapture *mic = desktop.microphone->capture;
        QVERIFY(mic);
        for (int buffer = 0; buffer < buffers; ++buffer) {
            // 480 frames at 48000 Hz are 10 ms, and two interleaved channels make 960 floats. The
            // level steps through 0, 0.1, 0.2, 0.3 and 0.4 and starts over, so every fifth buffer
            // is silent.
            std::vector<float> samples(2 * 480, 0.1f * float(buffer % 5));
            mic->deliver(platform::AudioPcmBuffer::copied({48000, 2, true}, samples.data(), 480));
        }
    }
    /// A whole dictation: press, speech, release, and the wait for its end state.
    void dictate()
    {
        // The press takes effect at once, which is why the state is compared without a wait. After
        // the release the loop waits just for the end of "transcribing": idle, error and the limit
        // all end it, so the caller checks which one it was. The entry may reach the store later
        // still.
        monitor->press();
        QCOMPARE(kind(), DictationStateKind::recording);
        speak();
        monitor->release();
        QTRY_VERIFY(kind() != DictationStateKind::transcribing);
    }
    std::vector<DictationEntry> entries()
    {
        QTest::qWait(0);
        return {store.entries().begin(), store.entries().end()};
    }
    std::vector<std::filesystem::path> temporaryFiles() const
    {
        std::vector<std::filesystem::path> files;
        // With an error code the iterator does not throw when the folder does not exist; it is
        // then at its end and the list comes out empty.
        std::error_code error;
        for (const auto &entry : std::filesystem::directory_iterator(folder.path() / "tmp", error))
            files.push_back(entry.path());
        return files;
    }
};

} // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data fills the table for the one
// it is named after. Every test that needs a controller builds its own Rig, so no state passes
// from one row or test to the next.
class DictationControllerTest : public QObject {
    Q_OBJECT

private slots:
    void startMonitoring_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<bool>("granted");
        QTest::addColumn<bool>("installs");
        QTest::addColumn<int>("expected");
        QTest::addColumn<QString>("message");
        // Each row after this one takes away a single condition, so its outcome can be traced to
        // that condition. A refused permission gives "disabled" without a message, the other two
        // give "error" with one.
        QTest::newRow("ready") << true << true << true << int(DictationStateKind::idle) << "";
        QTest::newRow("signed out") << false << true << true << int(DictationStateKind::error)
                                    << DictationController::signInMessage;
        QTest::newRow("no keyboard control") << true << false << true << int(DictationStateKind::disabled) << "";
        QTest::newRow("monitor fails") << true << true << false << int(DictationStateKind::error)
                                       << HotkeyMonitor::eventTapError;
    }
    void startMonitoring()
    {
        QFETCH(bool, signedIn);
        QFETCH(bool, granted);
        QFETCH(bool, installs);
        QFETCH(int, expected);
        QFETCH(QString, message);
        Rig rig;
        QCOMPARE(rig.kind(), DictationStateKind::idle);
        // Taken out first so that startMonitoring() has an installation to carry out, and
        // `installSucceeds` below can decide its outcome.
        rig.monitor->uninstall();
        if (!signedIn)
            rig.account.signOut();
        rig.permissionBackend->availability.keyboardControl = granted;
        // The fake backend was changed behind the manager's back; this makes the manager take over
        // the new availability before monitoring asks for it.
        rig.permissions->refresh();
        rig.monitor->installSucceeds = installs;
        rig.controller->startMonitoring();
        QCOMPARE(int(rig.kind()), expected);
        QCOMPARE(rig.controller->state().message, message);
        // Monitoring reports its outcome through the state alone; cues belong to presses and
        // dictations.
        QVERIFY(rig.sounds->played.isEmpty());
    }

    // Every press gate: the state before, sign-in, the cached balance and the microphone
    // decide the state after, the limit notice, the cues and the account refreshes.
    void pressTable_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QString>("balance");
        QTest::addColumn<bool>("microphone");
        QTest::addColumn<int>("expected");
        QTest::addColumn<int>("ticks");
        QTest::addColumn<QStringList>("cues");
        QTest::addColumn<int>("refreshes");
        const int recording = int(DictationStateKind::recording),
                  error = int(DictationStateKind::error), limit = int(DictationStateKind::limitReached),
                  disabled = int(DictationStateKind::disabled), transcribing = int(DictationStateKind::transcribing);
        const QStringList start{"start"}, fail{"error"}, none;
        // A balance that is not known yet does not block the press, nor does it cause a refresh.
        QTest::newRow("idle, balance not fetched") << "idle" << true << "none" << true << recording << 0 << start << 0;
        QTest::newRow("idle, unlimited") << "idle" << true << "unlimited" << true << recording << 0 << start << 0;
        QTest::newRow("idle, 10 s left") << "idle" << true << "10" << true << recording << 0 << start << 0;
        // Zero is already exhausted, and the overdrawn row shows that a negative balance counts
        // the same. The refused press raises the notice tick, plays the error cue and fetches the
        // account once, so that a top-up can be noticed.
        QTest::newRow("idle, 0 s left") << "idle" << true << "0" << true << limit << 1 << fail << 1;
        QTest::newRow("idle, overdrawn") << "idle" << true << "-5" << true << limit << 1 << fail << 1;
        // Being signed out is an error even with seconds left, and it is silent, as is the missing
        // microphone in the next row.
        QTest::newRow("idle, signed out") << "idle" << false << "10" << true << error << 0 << none << 0;
        QTest::newRow("idle, no microphone") << "idle" << true << "10" << false << error << 0 << none << 0;
        QTest::newRow("error, signed in") << "error" << true << "10" << true << recording << 0 << start << 0;
        QTest::newRow("error, signed out") << "error" << false << "10" << true << error << 0 << none << 0;
        // "limit" does not lock the controller: the press looks at the balance again, and here
        // setBalance("10") has replaced the 0 that led into the state.
        QTest::newRow("limit, topped up") << "limit" << true << "10" << true << recording << 0 << start << 0;
        QTest::newRow("limit, still exhausted") << "limit" << true << "0" << true << limit << 1 << fail << 1;
        QTest::newRow("disabled") << "disabled" << true << "10" << true << disabled << 0 << none << 0;
        QTest::newRow("recording") << "recording" << true << "10" << true << recording << 0 << none << 0;
        // The gates apply to the start of a dictation. One that already runs is not ended by a
        // press that would now be refused.
        QTest::newRow("recording, signed out meanwhile") << "recording" << false << "10" << true << recording << 0 << none << 0;
        QTest::newRow("transcribing") << "transcribing" << true << "10" << true << transcribing << 0 << none << 0;
    }
    void pressTable()
    {
        QFETCH(QString, from);
        QFETCH(bool, signedIn);
        QFETCH(QString, balance);
        QFETCH(bool, microphone);
        QFETCH(int, expected);
        QFETCH(int, ticks);
        QFETCH(QStringList, cues);
        QFETCH(int, refreshes);
        Rig rig;
        // Reaches "error" by a press without a microphone, then puts the device back, so that the
        // measured press is judged by its own row and not by this preparation.
        if (from == "error") {
            rig.setDevices({});
            rig.monitor->press();
            rig.monitor->release();
            rig.setDevices(Rig::makeAudio()->devices);
        } else if (from == "limit") {
            rig.setBalance("0");
            rig.monitor->press();
            rig.monitor->release();
        } else if (from == "disabled") {
            // Monitoring finds the microphone permission withdrawn and turns the controller to
            // "disabled".
            rig.permissionBackend->availability.microphone = false;
            rig.permissions->refresh();
            rig.controller->startMonitoring();
        } else if (from == "recording" || from == "transcribing") {
            // Keeps the service from ending the stream, so the state stays where the row wants it;
            // otherwise the transcription could finish while setBalance() waits.
            rig.account.service.setStreamNeverCloses(true);
            rig.monitor->press();
            if (from == "transcribing") {
                rig.speak();
                rig.monitor->release();
            }
        }
        // Makes sure the preparation reached its state. Without this a row could pass while
        // testing a press from some other state.
        QCOMPARE(rig.kind(), from == "idle" ? DictationStateKind::idle
                             : from == "error" ? DictationStateKind::error
                             : from == "limit" ? DictationStateKind::limitReached
                             : from == "disabled" ? DictationStateKind::disabled
                             : from == "recording" ? DictationStateKind::recording
                                                   : DictationStateKind::transcribing);
        // The balance is fetched while the account is still signed in; the sign-out follows, so
        // the signed-out rows have a balance of 10 from before.
        rig.setBalance(balance);
        if (!microphone)
            rig.setDevices({});
        if (!signedIn)
            rig.account.signOut();
        // The preparation may have sent requests, raised the tick and played cues, so the press is
        // measured by difference. For "limit, still exhausted" the first press took the tick to 1
        // and the measured one takes it to 2, which gives the expected 1.
        const int requestsBefore = rig.accountRequests();
        const std::int64_t tickBefore = rig.controller->limitNoticeTick();
        rig.sounds->played.clear();
        // A press in recording is what the monitor reports after a hotkey change.
        if (from == "recording" || from == "transcribing")
            QMetaObject::invokeMethod(rig.monitor, [&rig] { rig.monitor->onPress(); });
        else
            rig.monitor->press();
        // Lets events that are already queued run before the results are read.
        QTest::qWait(0);

        QCOMPARE(int(rig.kind()), expected);
        QCOMPARE(rig.controller->limitNoticeTick() - tickBefore, std::int64_t(ticks));
        QCOMPARE(rig.sounds->played, cues);
        // The refresh goes out after the press has returned, so its request is waited for.
        QTRY_COMPARE(rig.accountRequests() - requestsBefore, refreshes);
        // The rows that end in "error" have two causes, so `signedIn` is enough to pick the
        // message: signed in means there was no microphone, signed out asks for the sign-in.
        if (expected == int(DictationStateKind::error) && from != "recording")
            QCOMPARE(rig.controller->state().message, QString::fromLatin1(signedIn ? DictationController::noMicrophoneMessage
                                                                                    : DictationController::signInMessage));
        if (expected == int(DictationStateKind::recording) && from != "recording") {
            QVERIFY(rig.paused());
            QCOMPARE(rig.controller->recorder().micGain(), 3.5f);
            // The calls are not cleared after the preparation, so a single "begin" also shows that
            // the refused presses leading into "error" and "limit" started no paste stream.
            QCOMPARE(rig.injector->calls, QStringList{"begin"});
        }
        if (expected == int(DictationStateKind::limitReached))
            QVERIFY(!rig.streamRequest() && !rig.controller->recorder().isRecording());
    }

    // The whole dictation: the phrases are pasted while it runs, each trimmed with one space
    // after it; the stored dictation has the final text, its audio and its target.
    void dictationIsPastedAndStored()
    {
        Rig rig;
        // The second phrase is nothing but white space. It must not be pasted, yet it still takes
        // part in the final text.
        rig.account.service.setStreamFrames(
            {R"({"is_final":true,"channel":{"alternatives":[{"transcript":"  Hello there\n"}]}})",
             R"({"is_final":true,"channel":{"alternatives":[{"transcript":"   "}]}})",
             R"({"is_final":true,"channel":{"alternatives":[{"transcript":"general Kenobi"}]}})"});
        // Chosen before the press, since the language goes out with the stream request; the stored
        // transcript has to carry the same one.
        rig.whisper.setSelectedLanguage(QStringLiteral("de"));
        QSignalSpy last(rig.controller.get(), &DictationController::lastTranscriptionChanged);
        rig.dictate();

        QCOMPARE(rig.kind(), DictationStateKind::idle);
        // "  Hello there\n" is trimmed and gets one space, the blank phrase leaves no call at all,
        // and "general Kenobi" follows. "end" closes the paste stream after the last phrase.
        QCOMPARE(rig.injector->calls, (QStringList{"begin", "append Hello there ", "append general Kenobi ", "end"}));
        QCOMPARE(rig.sounds->played, (QStringList{"start", "done"}));
        QVERIFY(!rig.paused());
        // The stream's own joining of its phrases, as it gave them.
        const QString finalText = QStringLiteral("  Hello there\n     general Kenobi");
        // Pasting trims, the final text does not. The phrases are joined with single spaces, so
        // one space, the three of the blank phrase and another space make the five between the
        // line break and "general".
        QCOMPARE(rig.controller->lastTranscription().value_or("<none>"), finalText);
        // One change for the whole dictation, not one for each phrase.
        QCOMPARE(last.count(), 1);
        const std::optional<testing::RecordedRequest> stream = rig.streamRequest();
        QVERIFY(stream);
        QCOMPARE(QUrlQuery(QString::fromLatin1(stream->rawQuery)).queryItemValue("language"), QStringLiteral("de"));

        // The state is idle before the entry is in the store, hence the wait.
        QTRY_COMPARE(rig.store.entries().size(), 1);
        const DictationEntry entry = rig.store.entries().front();
        QCOMPARE(QString::fromStdString(entry.transcript.text), finalText);
        QCOMPARE(entry.transcript.language, std::string("de"));
        // 50 buffers of 10 ms are 0.5 s; the allowance of 0.02 s is worth two buffers.
        QVERIFY(std::abs(entry.transcript.audioDurationSeconds - 0.5) < 0.02);
        QVERIFY(std::filesystem::exists(entry.audioURL()));
        // The recording has left the recorder's folder by the time its entry shows, and the
        // entry's own file exists.
        QVERIFY(rig.temporaryFiles().empty());
        const std::optional<MediaItemRecord> item = rig.repository.mediaItem(entry.id());
        QCOMPARE(item->targetBundleId, std::optional<std::string>(kate));
        QCOMPARE(item->targetAppName, std::optional<std::string>("Kate"));
    }

    // A phrase the injector did not paste (the focus had moved to another application, keys
    // were held) is counted for the overlay with its reason; the dictation is stored all the same.
    void withheldPhraseIsCountedAndTheDictationStored()
    {
        Rig rig;
        rig.account.service.setStreamFrames(
            {R"({"is_final":true,"channel":{"alternatives":[{"transcript":"elsewhere"}]}})"});
        QSignalSpy withheld(rig.controller.get(), &DictationController::withheldPasteTickChanged);
        // Raised before any dictation runs: the controller counts what the injector reports
        // whatever its state, and keeps the latest reason.
        rig.injector->withhold(PasteWithheld::modifiersHeld);
        QCOMPARE(rig.controller->lastWithheldReason(), PasteWithheld::modifiersHeld);
        rig.injector->withhold(PasteWithheld::focusMoved);
        QCOMPARE(rig.controller->lastWithheldReason(), PasteWithheld::focusMoved);
        rig.dictate();
        // Two withheld phrases from above, and still two after the dictation, whose own phrase was
        // pasted normally.
        QCOMPARE(rig.controller->withheldPasteTick(), std::int64_t(2));
        QCOMPARE(withheld.count(), 2);
        QTRY_COMPARE(rig.store.entries().size(), 1);
        QCOMPARE(QString::fromStdString(rig.store.entries().front().transcript.text), QStringLiteral("elsewhere"));
    }

    // Too short: nothing stored, no cue after the start, the paste stream ended, idle.
    void tooShortReleaseStoresNothing()
    {
        Rig rig;
        rig.monitor->press();
        // 5 buffers of 10 ms are 50 ms, too short for a dictation. The release therefore goes
        // straight to idle without passing through "transcribing".
        rig.speak(5);
        rig.monitor->release();
        QCOMPARE(rig.kind(), DictationStateKind::idle);
        QCOMPARE(rig.injector->calls, (QStringList{"begin", "end"}));
        QCOMPARE(rig.sounds->played, QStringList{"start"});
        QVERIFY(!rig.paused());
        QVERIFY(rig.temporaryFiles().empty());
        // Gives a late entry time to turn up; without the wait the store would be empty here in
        // any case.
        QTest::qWait(50);
        QVERIFY(rig.store.entries().isEmpty());
        QCOMPARE(rig.repository.mediaItemCount(), std::int64_t(0));
        rig.monitor->release(); // a second release changes nothing
        QCOMPARE(rig.kind(), DictationStateKind::idle);
    }

    // A failed transcription keeps the audio with a placeholder; the quota takes the limit
    // path, everything else the error path; neither is stored as an empty dictation.
    void failuresKeepTheAudio_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<int>("expected");
        QTest::addColumn<QString>("placeholder");
        // The placeholder is converted with its explicit length, so nothing depends on a
        // terminating zero.
        QTest::newRow("quota") << "quota" << int(DictationStateKind::limitReached) << QString::fromUtf8(quotaPlaceholderText.data(), quotaPlaceholderText.size());
        QTest::newRow("service error") << "http" << int(DictationStateKind::error) << QString::fromUtf8(failurePlaceholderText.data(), failurePlaceholderText.size());
        QTest::newRow("connection dropped") << "drop" << int(DictationStateKind::error) << QString::fromUtf8(failurePlaceholderText.data(), failurePlaceholderText.size());
    }
    void failuresKeepTheAudio()
    {
        QFETCH(QString, failure);
        QFETCH(int, expected);
        QFETCH(QString, placeholder);
        Rig rig;
        // A scripted reply has to be in place before the press, as the stream is asked for during
        // the recording. Status 429 is taken as the used-up quota, 500 as an ordinary failure.
        if (failure == "quota")
            rig.account.service.script("GET", "/v1/stream", testing::FakeReply::text(429, "quota"));
        else if (failure == "http")
            rig.account.service.script("GET", "/v1/stream", testing::FakeReply::text(500, "down"));
        rig.monitor->press();
        rig.speak();
        if (failure == "drop") {
            // The connection has to be up before it can be dropped: first the request is waited
            // for, then a little longer for the service to open the stream.
            QTRY_VERIFY(rig.streamRequest());
            QTest::qWait(50);
            rig.account.service.dropStreams();
        }
        // Counted before the release, so that the one refresh caused by the quota falls into the
        // difference.
        const int requestsBefore = rig.accountRequests();
        rig.monitor->release();
        QTRY_VERIFY(rig.kind() != DictationStateKind::transcribing);

        QCOMPARE(int(rig.kind()), expected);
        QCOMPARE(rig.sounds->played, (QStringList{"start", "error"}));
        QCOMPARE(rig.injector->calls.back(), QStringLiteral("end"));
        QVERIFY(!rig.paused());
        QVERIFY(!rig.controller->lastTranscription());
        // The comparison becomes 1 for the quota and 0 for the other failures, which raise no
        // limit notice.
        QCOMPARE(rig.controller->limitNoticeTick(), std::int64_t(failure == "quota"));
        if (failure == "quota")
            QTRY_COMPARE(rig.accountRequests() - requestsBefore, 1);
        else
            QVERIFY(!rig.controller->state().message.isEmpty());
        QTRY_COMPARE(rig.store.entries().size(), 1);
        const DictationEntry entry = rig.store.entries().front();
        QCOMPARE(QString::fromStdString(entry.transcript.text), placeholder);
        QVERIFY(std::filesystem::exists(entry.audioURL()));
        QVERIFY(rig.temporaryFiles().empty());
    }

    // A stream the service never ends does not hold dictation in "transcribing": it fails
    // after its time-out and the audio is kept.
    void hangingStreamEndsAsAnError()
    {
        // Declared before the Rig so that it is destroyed after it; the streams in there run on
        // its timers.
        FakeTimers timers;
        Rig rig(timers.factory());
        rig.account.service.setStreamNeverCloses(true);
        rig.monitor->press();
        rig.speak();
        QTRY_VERIFY(rig.streamRequest());
        QTest::qWait(50);
        rig.monitor->release();
        // Real time passes here but the fake timers stand still, so the stream cannot time out
        // yet. The pause also lets the stream get to waiting for its end before the time is moved.
        QTest::qWait(100);
        QCOMPARE(rig.kind(), DictationStateKind::transcribing);
        // Moves the fake time by the full limit at once, so the test does not have to sit through
        // it.
        timers.advance(StreamSession::finishTimeout);
        QTRY_COMPARE(rig.kind(), DictationStateKind::error);
        QCOMPARE(rig.controller->state().message, QString::fromLatin1(StreamSession::finishTimeoutMessage));
        QCOMPARE(rig.sounds->played, (QStringList{"start", "error"}));
        QVERIFY(!rig.paused());
        QTRY_COMPARE(rig.store.entries().size(), 1);
        QCOMPARE(rig.store.entries().front().transcript.text, std::string(failurePlaceholderText));
    }

    // When the library refuses the dictation, the dictation still ends as a success.
    void storeFailureStillCompletes()
    {
        Rig rig;
        // The trigger makes every insert into media_item fail. SQLite keeps a TEMP trigger to the
        // connection that created it, so it is set through the same queue the repository writes
        // with.
        rig.database.dbQueue()->write([](db::Connection &connection) {
            connection.execute("CREATE TEMP TRIGGER refuse BEFORE INSERT ON media_item "
                               "BEGIN SELECT RAISE(ABORT, 'disk is full'); END");
        });
        rig.dictate();
        QCOMPARE(rig.kind(), DictationStateKind::idle);
        QCOMPARE(rig.sounds->played, (QStringList{"start", "done"}));
        // The text the fake service sends when a test sets no frames of its own. It stays
        // available to the user although the library did not take it.
        QCOMPARE(rig.controller->lastTranscription(), std::optional<QString>("Hello from the fake stream."));
        // The recording is removed even though no entry was made from it.
        QVERIFY(rig.temporaryFiles().empty());
        QCOMPARE(rig.repository.mediaItemCount(), std::int64_t(0));
    }

    // The first 100 terms of the target application go with the stream, in store order;
    // with this application itself in front, none go and nothing is named as the target.
    void keyTermsOfTheTarget_data()
    {
        QTest::addColumn<bool>("thisApplication");
        QTest::newRow("another application") << false;
        QTest::newRow("this application") << true;
    }
    void keyTermsOfTheTarget()
    {
        QFETCH(bool, thisApplication);
        Rig rig;
        rig.repository.dbQueue()->write([](db::Connection &connection) {
            // The weight falls from 1000 for term0 to 851 for term149, so the order of the store
            // is the order of the numbers and the first 100 are term0 to term99.
            for (int i = 0; i < 150; ++i)
                connection.execute("INSERT INTO vocabulary_keyword (target_bundle_id, keyword, source, weight, created_at) "
                                   "VALUES ('" + std::string(kate) + "', 'term" + std::to_string(i) + "', 'llm', " +
                                   std::to_string(1000 - i) + ", 0)");
        });
        // The store has to have taken in all 150 rows before the press, or the stream would go out
        // with fewer terms.
        QTRY_COMPARE(rig.vocabulary.keywords(kate).size(), std::size_t(150));
        if (thisApplication)
            rig.frontmost->frontmost = FrontmostApplication{QStringLiteral("com.getvesk.Vesk"), QStringLiteral("Vesk"), true};
        rig.dictate();

        const std::optional<testing::RecordedRequest> stream = rig.streamRequest();
        QVERIFY(stream);
        const QStringList sent =
            QUrlQuery(QString::fromLatin1(stream->rawQuery)).allQueryItemValues(QStringLiteral("keyterm"));
        QStringList expected;
        // With this application in front the condition is false from the start, so the expected
        // list stays empty.
        for (int i = 0; i < 100 && !thisApplication; ++i)
            expected << QStringLiteral("term%1").arg(i);
        QCOMPARE(sent, expected);
        QTRY_COMPARE(rig.store.entries().size(), 1);
        const std::optional<MediaItemRecord> item = rig.repository.mediaItem(rig.store.entries().front().id());
        QCOMPARE(item->targetBundleId.has_value(), !thisApplication);
        QCOMPARE(item->targetAppName.has_value(), !thisApplication);
    }

    // An application without an identifier is still named.
    void targetWithoutIdentifierKeepsItsName()
    {
        Rig rig;
        rig.frontmost->frontmost = FrontmostApplication{std::nullopt, QStringLiteral("xterm"), false};
        rig.dictate();
        QTRY_COMPARE(rig.store.entries().size(), 1);
        const std::optional<MediaItemRecord> item = rig.repository.mediaItem(rig.store.entries().front().id());
        QVERIFY(!item->targetBundleId);
        QCOMPARE(item->targetAppName, std::optional<std::string>("xterm"));
    }

    // The recorder cannot start: its description, the error cue, no stream, no pause.
    void recorderStartFailure()
    {
        Rig rig;
        // Set after the controller was built, which works because the failure is looked at when
        // the recorder starts.
        rig.desktop.microphone->startFailure = "device busy";
        rig.monitor->press();
        QCOMPARE(rig.kind(), DictationStateKind::error);
        QVERIFY(rig.controller->state().message.contains("device busy"));
        QCOMPARE(rig.sounds->played, QStringList{"error"});
        // No "begin": the paste stream is opened after the recorder has started, so there is
        // nothing to end here either.
        QVERIFY(rig.injector->calls.isEmpty());
        QVERIFY(!rig.paused());
        QTest::qWait(50);
        QVERIFY(!rig.streamRequest());
    }

    // Changing the hotkey while it is held ends the dictation as a release would; it shows as
    // transcribing until its text is stored, then idle.
    void hotkeyChangeWhileHeld()
    {
        Rig rig;
        rig.monitor->press();
        rig.speak();
        // No release is sent in this test. The change of key has to end the dictation itself,
        // since the old key's release may no longer be reported.
        rig.controller->applyHotkey(DictationHotkey::rightControl);
        QCOMPARE(rig.monitor->hotkey(), DictationHotkey::rightControl);
        QVERIFY(rig.monitor->isInstalled());
        // Can be compared without waiting: the event loop has not run since the change, so the
        // transcript cannot have arrived.
        QCOMPARE(rig.kind(), DictationStateKind::transcribing);
        QVERIFY(!rig.controller->recorder().isRecording());
        QTRY_COMPARE(rig.store.entries().size(), 1);
        QCOMPARE(rig.kind(), DictationStateKind::idle);
        QCOMPARE(rig.sounds->played, (QStringList{"start", "done"}));
        QCOMPARE(rig.controller->lastTranscription(), std::optional<QString>("Hello from the fake stream."));
        QVERIFY(!rig.paused());
    }

    // After a hotkey change the new key is pressed while the old dictation's text is still
    // awaited: that press starts nothing (one dictation at a time), so the microphone is not
    // left open, and the old dictation alone decides the end, whether it succeeds after the
    // release or fails while the key is held.
    void pressWhileTheTextIsAwaited_data()
    {
        QTest::addColumn<bool>("oldFails");
        QTest::newRow("old succeeds after the release") << false;
        QTest::newRow("old fails while the key is held") << true;
    }
    void pressWhileTheTextIsAwaited()
    {
        QFETCH(bool, oldFails);
        Rig rig;
        // Holds the first dictation in "transcribing" until the test drops or closes its stream,
        // which leaves room for the second press.
        rig.account.service.setStreamNeverCloses(true);
        rig.monitor->press();
        rig.speak();
        QTRY_VERIFY(rig.streamRequest());
        rig.controller->applyHotkey(DictationHotkey::rightControl);
        QCOMPARE(rig.kind(), DictationStateKind::transcribing);

        rig.monitor->press();
        QCOMPARE(rig.kind(), DictationStateKind::transcribing);
        QVERIFY(!rig.controller->recorder().isRecording());
        // Cues, injector calls and the pause are still those of the first dictation; the ignored
        // press added nothing and took nothing away.
        QCOMPARE(rig.sounds->played, QStringList{"start"});
        QCOMPARE(rig.injector->calls, QStringList{"begin"});
        QVERIFY(rig.paused());
        if (oldFails) {
            // Dropped once the service has it open: a drop before would reach no stream, and
            // only the stream's time-out would end the dictation.
            QTRY_COMPARE(rig.account.service.openStreamCount(), 1);
            rig.account.service.dropStreams();
            QTRY_COMPARE(rig.kind(), DictationStateKind::error);
            QVERIFY2(rig.controller->state().message != QLatin1String(StreamSession::finishTimeoutMessage),
                     qPrintable(rig.controller->state().message));
            QVERIFY(!rig.paused());
            // This release belongs to the ignored press and comes after the old dictation has
            // failed. It must leave the error as it is, which is compared below.
            rig.monitor->release();
        } else {
            rig.monitor->release();
            // Time for a wrongly handled release to show; the old dictation must still be waiting
            // for its text.
            QTest::qWait(50);
            QCOMPARE(rig.kind(), DictationStateKind::transcribing);
            rig.account.service.closeStreams();
            QTRY_COMPARE(rig.kind(), DictationStateKind::idle);
        }

        QCOMPARE(rig.kind(), oldFails ? DictationStateKind::error : DictationStateKind::idle);
        QVERIFY(!rig.controller->recorder().isRecording());
        QVERIFY(!rig.paused());
        // One stream requested, one closed, one "begin" and one "end": together they show that the
        // ignored press opened nothing that would need an ending.
        QCOMPARE(rig.account.service.requests("GET", "/v1/stream").size(), 1);
        QTRY_COMPARE(rig.account.service.streamCloseCodes().size(), 1);
        QCOMPARE(rig.injector->calls.count(QStringLiteral("begin")), 1);
        QCOMPARE(rig.injector->calls.count(QStringLiteral("end")), 1);
        QCOMPARE(rig.injector->calls.back(), QStringLiteral("end"));
        QCOMPARE(rig.sounds->played, (QStringList{"start", oldFails ? "error" : "done"}));
        QTRY_COMPARE(rig.store.entries().size(), 1);
        QVERIFY(rig.temporaryFiles().empty());

        // The next press of the new key is a dictation of its own, with its own release.
        rig.account.service.setStreamNeverCloses(false);
        // Run in both rows, so it starts once from idle and once from the error the old dictation
        // left. The service has to close streams again by now, or this one would stay in
        // "transcribing".
        rig.dictate();
        QCOMPARE(rig.kind(), DictationStateKind::idle);
        QVERIFY(!rig.controller->recorder().isRecording());
        QTRY_COMPARE(rig.store.entries().size(), 2);
    }

    // What startMonitoring() finds while a dictation runs shows once it has ended, not over it.
    void monitoringOutcomeWaitsForTheRunningDictation()
    {
        Rig rig;
        rig.account.service.setStreamNeverCloses(true);
        rig.monitor->press();
        rig.speak();
        QTRY_VERIFY(rig.streamRequest());
        // Withdrawn in the middle of the recording. On an idle controller the same steps lead to
        // "disabled" at once.
        rig.permissionBackend->availability.microphone = false;
        rig.permissions->refresh();
        rig.controller->startMonitoring();
        QCOMPARE(rig.kind(), DictationStateKind::recording);
        rig.monitor->release();
        QCOMPARE(rig.kind(), DictationStateKind::transcribing);
        // Closed once the service has it open: a close before would reach no stream at all.
        QTRY_COMPARE(rig.account.service.openStreamCount(), 1);
        rig.account.service.closeStreams();
        // The outcome kept back takes the place of idle as the end state.
        QTRY_COMPARE(rig.kind(), DictationStateKind::disabled);
        QVERIFY(!rig.paused());
    }

    // While the onboarding tests the key, a press starts nothing; afterwards it does again.
    void suspendedPressesStartNothing()
    {
        Rig rig;
        rig.controller->setPressesSuspended(true);
        rig.monitor->press();
        QCOMPARE(rig.kind(), DictationStateKind::idle);
        QVERIFY(!rig.controller->recorder().isRecording());
        QVERIFY(rig.sounds->played.isEmpty());
        QVERIFY(rig.injector->calls.isEmpty());
        QVERIFY(!rig.paused());
        // The release of a press that was ignored has no dictation to end. The short wait then
        // leaves time for a stream request that must not come.
        rig.monitor->release();
        QTest::qWait(50);
        QVERIFY(!rig.streamRequest());

        rig.controller->setPressesSuspended(false);
        rig.dictate();
        QCOMPARE(rig.kind(), DictationStateKind::idle);
        QTRY_COMPARE(rig.store.entries().size(), 1);
    }

    // Recordings an earlier run left in the folder (the program ended mid-dictation) are in
    // the history at the next start, without a transcript; too short ones are gone.
    void leftoversAreAdoptedAtStart()
    {
        const auto leaveBehind = [](const std::filesystem::path &folder) {
            const auto write = [&](const char *name, int samples) {
                std::ofstream out(folder / name, std::ios::binary);
                const QByteArray header = wavHeader(0, 16000); // never closed: no sizes yet
                // Samples are 16 bit, two bytes each, which is why 2 * samples bytes follow the
                // header.
                out.write(header.constData(), header.size());
                out.write(QByteArray(2 * samples, '\2').constData(), 2 * samples);
            };
            // At 16000 Hz, 24000 samples are 1.5 s and are adopted, while the 1000 samples of the
            // second file are 0.0625 s and are dropped.
            write("Dictation-2026-01-02-030405-006.wav", 24000);
            write("Dictation-2026-01-02-030500-000.wav", 1000);
        };
        Rig rig({}, leaveBehind);
        QTRY_COMPARE(rig.store.entries().size(), 1);
        const DictationEntry entry = rig.store.entries().front();
        // Empty, not the failure placeholder: no transcription was tried for this recording.
        QCOMPARE(entry.transcript.text, std::string());
        QCOMPARE(entry.transcript.audioDurationSeconds, 1.5);
        // The adopted file reads back with its real length, although its header was written before
        // any size was known.
        QCOMPARE(readWavFileInfo(entry.audioURL())->frames, 24000u);
        QVERIFY(rig.temporaryFiles().empty());
        QCOMPARE(rig.kind(), DictationStateKind::idle);
    }

    // The result is the trimmed text with one space, so that phrases pasted one after the other do
    // not run together. When trimming leaves nothing, the space is left off too, and a blank
    // phrase stays empty.
    void spaced_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << "Hello" << "Hello ";
        QTest::newRow("white space around") << " \tHello world\n" << "Hello world ";
        QTest::newRow("only white space") << " \n " << "";
        QTest::newRow("empty") << "" << "";
    }
    void spaced()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(DictationController::spaced(text), expected);
    }
};

// Runs the tests with a QCoreApplication, so they have an event loop for the waits but need no
// display. The .moc file is included below because the Q_OBJECT class is defined in a source file
// and not in a header.
QTEST_GUILESS_MAIN(DictationControllerTest)
#include "DictationController_test.moc"
