/*
 * Runs a complete AppCore against a private home folder, a fake cloud account and a separate paste
 * target process, then checks what comes out at each end: window, store, files and command line.
 * init() sets the environment before anything reads it, platform() hands the core its fakes and
 * system parts, and one long test method walks through the dictation states. Its phases share a
 * core, so each starts from the entries, settings and account state the earlier ones left. State
 * changes arrive through the event loop, which is why they are awaited with the QTRY macros.
 */
#include <QDir>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QTest>

#include "Cloud/FakeSecretStore.h"
#include "Core/AppCore.h"
#include "Dictation/DictationStore.h"
#include "Permissions/FakePermissionBackend.h"
#include "Recording/PulseAudioDeviceSystem.h"
#include "Transcription/TranscriptionCoordinator.h"
#include "Transcription/WhisperTranscriber.h"
#include "UI/Controls/FakeDesktopServices.h"
#include "UI/Dictation/DictationHistoryViewModel.h"
#include "UI/Dictation/DictationOverlayWindow.h"
#include "testing/AudioTestSignals.h"
#include "testing/CloudTestAccount.h"
#include "testing/PulseTestTools.h"
#include "testing/Subprocess.h"
#include "testing/TaskWait.h"
#include "testing/TemporaryFolder.h"
#include "testing/TestEnvironment.h"
#include "testing/X11TestKeyboard.h"

using namespace vesk;

// The whole application on an X display (with-xvfb.sh) with the tests' PulseAudio microphone
// and the fake cloud service: holding Right Alt while a tone plays pastes the service's text
// into a line edit of another process and files the dictation in the library, where the
// history plays it and has it transcribed again, with the overlay showing each state. The
// overlay's pictures go to "overlay-screenshots/".
class DictationEndToEndTest : public QObject {
    Q_OBJECT

private:
    // Holds the data, home and runtime folders that the environment variables point to, so it has
    // to outlive the core and the child processes.
    std::unique_ptr<testing::TemporaryFolder> home;
    // Supplies the token for platform(); the later phases script the answers of its service.
    std::unique_ptr<testing::CloudTestAccount> account;
    QProcess target;
    // The last text the target reported, kept between calls because pastedText() uses up the lines
    // it reads.
    QString targetText;

    // Needs the account, so init() must have run. Only the permissions and the secret store are
    // fakes here.
    AppCore::Platform platform()
    {
        AppCore::Platform platform;
        auto permissions = std::make_unique<FakePermissionBackend>();
        permissions->availability = {true, true, true};
        platform.permissionBackend = std::move(permissions);
        platform.sleepMonitor = std::make_unique<SleepMonitor>();
        platform.audioDevices = std::make_shared<PulseAudioDeviceSystem>();
        auto secrets = std::make_unique<FakeSecretStore>();
        // Saved before the core is built, so the test needs no sign-in step.
        secrets->save(QString::fromLatin1(account->token));
        platform.secretStore = std::move(secrets);
        platform.dictation = DictationController::Platform::system();
        return platform;
    }

    // Drains the lines that are complete so far and returns the latest text, or the earlier one if
    // nothing new came. That makes it fit for polling by QTRY_COMPARE.
    QString pastedText()
    {
        while (target.canReadLine()) {
            // readLine() keeps the newline, which chopped(1) drops. The text starts after "text"
            // and one separator: "text Hello" gives "Hello", and a bare "text" gives an empty
            // string.
            const QString line = QString::fromUtf8(target.readLine()).chopped(1);
            if (line.startsWith(QLatin1String("text")))
                targetText = line.mid(5);
        }
        return targetText;
    }

    // A failing QVERIFY returns from this helper alone: the test counts as failed, but the caller
    // goes on with its next line.
    static void screenshot(const DictationOverlayWindowController &overlay, const QString &name)
    {
        QVERIFY(overlay.panel() && overlay.panel()->isVisible());
        QTest::qWait(300); // past the cross-fade
        const QRect frame = overlay.panel()->geometry();
        // Window 0 stands for the whole screen, so the picture holds what the display really shows
        // at the panel's place.
        const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0, frame.x(), frame.y(), frame.width(),
                                                                          frame.height());
        QDir().mkpath(QStringLiteral("overlay-screenshots"));
        QVERIFY(shot.save(QStringLiteral("overlay-screenshots/%1.png").arg(name)));
        // Xvfb has no compositor, so the panel's transparent parts show black there; the same
        // frame over a light desktop shows the capsule as a composited desktop would.
        QImage desktop(frame.size(), QImage::Format_ARGB32_Premultiplied);
        // A new QImage has undefined pixels, so it is filled before the panel is painted over it.
        desktop.fill(QColor(215, 220, 228));
        QPainter painter(&desktop);
        DictationOverlayView::paint(painter, overlay.panel()->frame());
        painter.end();
        QVERIFY(desktop.save(QStringLiteral("overlay-screenshots/%1-on-desktop.png").arg(name)));
    }

private slots:
    // The variables are set before the target starts, since a child process takes its environment
    // at the start, and before the test builds its core.
    void init()
    {
        home = std::make_unique<testing::TemporaryFolder>();
        qputenv("XDG_DATA_HOME", QByteArray::fromStdString((home->path() / "data").string()));
        qputenv("HOME", QByteArray::fromStdString((home->path() / "home").string()));
        // The recordings' folder of this run alone: another run's start would take them.
        std::filesystem::create_directory(home->path() / "run");
        // Owner-only access is what the XDG base directory rules ask of a runtime directory,
        // whatever the umask gave it.
        std::filesystem::permissions(home->path() / "run", std::filesystem::perms::owner_all);
        qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString((home->path() / "run").string()));
        account = std::make_unique<testing::CloudTestAccount>();
        target.start(QString::fromStdString(testing::environmentPath("VESK_PASTE_TARGET")));
        QVERIFY(target.waitForStarted());
        // The target's first line announces its window. Waiting for it ensures the target is up
        // before a key is pressed, and reading it here leaves the later lines to pastedText().
        QTRY_VERIFY(target.canReadLine());
        QVERIFY(target.readLine().startsWith("window "));
    }
    // Runs after a failed test too. The core is local to the test method and already gone, and the
    // target has ended before the folder is deleted.
    void cleanup()
    {
        target.kill();
        target.waitForFinished();
        account.reset();
        home.reset();
    }

    void holdingTheHotkeyPastesAndFilesTheDictation()
    {
        AppCore core(platform());
        DictationController &dictation = core.dictation();
        DictationOverlayWindowController overlay;
        overlay.follow(dictation, core.whisper());
        // The controller becomes idle through the event loop; a key pressed earlier could be
        // missed.
        QTRY_COMPARE(dictation.state().kind, DictationStateKind::idle);
        // The phases below press Alt_R, so they rest on this default of a fresh settings store.
        QCOMPARE(core.settings().dictationHotkey(), DictationHotkey::rightOption);
        testing::X11TestKeyboard keyboard;
        const unsigned rightAlt = keyboard.keycode("Alt_R");

        // The overlay is hidden while idle, so it is shown by hand for this picture and put away
        // again.
        overlay.show();
        screenshot(overlay, QStringLiteral("idle"));
        overlay.hide(0);

        // Speak: a tone into the microphone while the key is held.
        {
            testing::BackgroundPlayer tone("test_mic_feed", testing::sine(660, 0.5, 48000 * 3));
            keyboard.key(rightAlt, true);
            QTRY_COMPARE(dictation.state().kind, DictationStateKind::recording);
            // Either of the first two bands may carry the tone. A level above 0.05 shows that
            // microphone audio reaches the recorder before the picture is taken.
            QTRY_VERIFY_WITH_TIMEOUT(dictation.recorder().spectrum().value(0) > 0.05f ||
                                         dictation.recorder().spectrum().value(1) > 0.05f,
                                     5000);
            // shouldPause() returns a function, hence the second call. It has to be true during
            // the dictation and false again after it.
            QVERIFY(core.transcriptionCoordinator().shouldPause()());
            screenshot(overlay, QStringLiteral("listening"));
            // With the 300 ms wait in screenshot(), the key is held at least 700 ms, enough for
            // the duration check of 0.5 s below.
            QTest::qWait(400);
            keyboard.key(rightAlt, false);
        }
        // The pasted text ends in a space that the last transcription and the stored text don't
        // have.
        QTRY_COMPARE_WITH_TIMEOUT(pastedText(), QStringLiteral("Hello from the fake stream. "), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(dictation.state().kind, DictationStateKind::idle, 10000);
        QCOMPARE(dictation.lastTranscription(), std::optional<QString>("Hello from the fake stream."));
        QVERIFY(!core.transcriptionCoordinator().shouldPause()());
        QTRY_COMPARE(core.dictationStore().entries().size(), 1);
        // A copy, so it keeps the first transcript when the store's entry is changed later.
        const DictationEntry entry = core.dictationStore().entries().front();
        QCOMPARE(entry.transcript.text, std::string("Hello from the fake stream."));
        QVERIFY(entry.transcript.audioDurationSeconds > 0.5);
        // file_size() throws for a missing file, so this also shows that the audio was written.
        QVERIFY(std::filesystem::file_size(entry.audioURL()) > 16000);
        // The paste target was the focused application.
        QVERIFY(core.repository().mediaItem(entry.id())->targetAppName.has_value());

        // A second process with the same folders sees only what was saved to disk, not the core's
        // memory. It prints the first eight characters of the id, then two spaces.
        const testing::ProcessResult listed = testing::runProcess(
            qEnvironmentVariable("VESK_CLI").toStdString(), {"list", "--kind", "dictation"},
            {{"HOME", (home->path() / "home").string()}, {"XDG_DATA_HOME", (home->path() / "data").string()}});
        QCOMPARE(listed.exitStatus, 0);
        QVERIFY2(listed.standardOutput.find(entry.id().lowercase().substr(0, 8) + "  ") != std::string::npos &&
                     listed.standardOutput.find("dictation") != std::string::npos,
                 listed.standardOutput.c_str());

        // The history lists it, plays its audio and transcribes it again through the service.
        {
            FakeDesktopServices files;
            // Polls every 10 ms instead of the default two seconds, to keep the test short.
            DictationHistoryViewModel history({core.dictationStore(), core.whisper(), core.cloud(), files,
                                               std::chrono::milliseconds(10)});
            QCOMPARE(history.rows()->rowCount(), 1);
            const QString id = QString::fromStdString(entry.id().lowercase());
            // Expanding the row creates the player; its duration in milliseconds is known only
            // once the file has loaded, hence the wait.
            history.toggle(id);
            QVERIFY(history.player());
            QTRY_VERIFY_WITH_TIMEOUT(history.player()->duration() > 500, 10000);
            history.player()->play();
            QTRY_VERIFY_WITH_TIMEOUT(history.player()->position() > 0, 10000);
            // The text differs from the streamed one, so the comparison below can tell a replaced
            // transcript from an untouched one.
            account->service.setJobResult(QJsonDocument::fromJson(R"({"metadata":{"duration":1},"results":{"channels":[
                {"alternatives":[{"transcript":"Hello again from the service."}]}]}})")
                                              .object());
            history.retranscribe(id);
            QTRY_VERIFY_WITH_TIMEOUT(!history.isRetranscribing(id), 10000);
            QTRY_COMPARE(core.dictationStore().entries().front().transcript.text,
                         std::string("Hello again from the service."));
        }

        // Transcribing: the service holds the stream open after the audio ended.
        account->service.setStreamNeverCloses(true);
        {
            testing::BackgroundPlayer tone("test_mic_feed", testing::sine(440, 0.3, 48000 * 2));
            keyboard.key(rightAlt, true);
            QTRY_COMPARE(dictation.state().kind, DictationStateKind::recording);
            QTest::qWait(600);
            keyboard.key(rightAlt, false);
        }
        // The state lasts until closeStreams(), which leaves time for the picture.
        QTRY_COMPARE(dictation.state().kind, DictationStateKind::transcribing);
        screenshot(overlay, QStringLiteral("transcribing"));
        account->service.closeStreams();
        QTRY_COMPARE_WITH_TIMEOUT(dictation.state().kind, DictationStateKind::idle, 10000);
        QTRY_VERIFY(!overlay.isVisible());

        // Another hotkey in the settings: Right Alt does nothing more, Right Ctrl dictates.
        core.settings().setDictationHotkey(DictationHotkey::rightControl);
        QTRY_COMPARE(dictation.state().kind, DictationStateKind::idle);
        keyboard.key(rightAlt, true);
        // That nothing happens can't be awaited, so a fixed time gives a wrong start the chance to
        // show.
        QTest::qWait(300);
        QCOMPARE(dictation.state().kind, DictationStateKind::idle);
        keyboard.key(rightAlt, false);
        const unsigned rightControl = keyboard.keycode("Control_R");
        keyboard.key(rightControl, true);
        QTRY_COMPARE(dictation.state().kind, DictationStateKind::recording);
        keyboard.key(rightControl, false); // too short to keep
        QTRY_COMPARE(dictation.state().kind, DictationStateKind::idle);
        // The remaining phases press Right Alt again.
        core.settings().setDictationHotkey(DictationHotkey::rightOption);
        QTRY_VERIFY(!overlay.isVisible());

        // Limit reached: the refreshed balance is spent.
        account->service.setAccountStatus(
            QStringLiteral("ada@example.com"),
            {{"limits", QJsonObject{{"dictation", QJsonObject{{"limitSeconds", 1800}, {"usedSeconds", 1800},
                                                              {"remainingSeconds", 0}}}}}});
        // The whole allowance of 1800 seconds is used, but the core learns this only from a
        // refresh, which must end before the key is pressed.
        testing::waitForTask(core.auth().refreshAccount(core.settings().proxyBaseURL()));
        keyboard.key(rightAlt, true);
        QTRY_COMPARE(dictation.state().kind, DictationStateKind::limitReached);
        keyboard.key(rightAlt, false);
        // One press gives one notice.
        QCOMPARE(dictation.limitNoticeTick(), std::int64_t(1));
        QVERIFY(overlay.isVisible());
        screenshot(overlay, QStringLiteral("limit-reached"));

        // An error: signed out meanwhile.
        core.auth().signOut();
        keyboard.key(rightAlt, true);
        QTRY_COMPARE(dictation.state().kind, DictationStateKind::error);
        keyboard.key(rightAlt, false);
        screenshot(overlay, QStringLiteral("error"));
        // Two dictations were kept. The short hold, the reached limit and the error added nothing,
        // and the re-transcription replaced a text instead of adding an entry.
        QCOMPARE(core.dictationStore().entries().size(), 2);
    }
};

// The class with Q_OBJECT is declared in a source file, so its moc output has to be included after
// it.
QTEST_MAIN(DictationEndToEndTest)
#include "DictationEndToEnd_test.moc"
