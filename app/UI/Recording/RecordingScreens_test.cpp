// The Recording page in the real main window under Xvfb, on the real recorder and the tests'
// PulseAudio server: each state is checked through the accessibility tree as a screen reader
// sees it and saved as screenshots/recording-<state>.png in the test's build folder.

#include <QAccessible>
#include <QDir>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSettings>
#include <QTest>

#include "Cloud/FakeSecretStore.h"
#include "Cloud/AuthManager.h"
#include "Database/DatabaseManager.h"
#include "Files/RecordingsManager.h"
#include "Recording/AudioRecorder.h"
#include "Recording/DeviceManager.h"
#include "Recording/PulseAudioDeviceSystem.h"
#include "Recording/SystemRecorderPlatform.h"
#include "Settings/AppSettings.h"
#include "Storage/StorageManager.h"
#include "Transcription/AnalysisService.h"
#include "Transcription/TranscriptionQueue.h"
#include "Transcription/WhisperTranscriber.h"
#include "UI/Controls/FakeDesktopServices.h"
#include "UI/Recording/RecordingSession.h"
#include "UI/Recording/RecordingViewModel.h"
#include "testing/AudioTestSignals.h"
#include "testing/AccessibleTree.h"
#include "testing/Screenshot.h"
#include "testing/AppEnvironment.h"
#include "testing/MarkupBait.h"
#include "testing/PulseTestTools.h"
#include "testing/ShellWindow.h"
#include "testing/TemporaryFolder.h"

using namespace vesk;
using testing::findAccessible;
using testing::countAccessible;
using testing::press;

namespace {

/// The application's window with its real services, except the permissions (all granted)
/// and the desktop (recorded).
struct App {
    testing::TemporaryFolder folder;
    StorageManager storage{folder.path() / "Vesk"};
    DatabaseManager database{storage.databaseURL()};
    MediaRepository repository{database.dbQueue()};
    AppSettings settings;
    std::shared_ptr<PulseAudioDeviceSystem> audio = std::make_shared<PulseAudioDeviceSystem>();
    DeviceManager devices{audio, settings};
    AudioRecorder recorder{[this] { return storage.recordingsFolder(); },
                           std::make_unique<SystemRecorderPlatform>(audio), settings};
    RecordingsManager recordings{repository, storage.root()};
    TranscriptionCoordinator coordinator;
    TranscriptionQueue queue{nullptr, nullptr, coordinator};
    RecordingSession session{recorder, recordings};
    FakeDesktopServices desktop;
    QNetworkAccessManager network;
    WhisperTranscriber whisper{settings, storage.root() / "whisper-models", {}};
    AuthManager auth{std::make_unique<FakeSecretStore>(), settings, network, QStringLiteral("1.0.0")};
    AnalysisService analysis{settings, auth, repository, network};
    testing::ShellWindow shell{settings, [this](AppSection section) -> std::unique_ptr<QObject> {
        if (section != AppSection::recording)
            return nullptr;
        return std::make_unique<RecordingViewModel>(RecordingViewModel::Services{
            devices, recorder, recordings, queue, session, desktop, eventLoopTimers(), repository, analysis, whisper,
            auth});
    }};

    RecordingViewModel *page() const { return qobject_cast<RecordingViewModel *>(shell.page()); }

    void addRecording(const QString &title, double createdAt, std::int64_t durationMs, std::int64_t size)
    {
        MediaItemRecord record;
        record.id = Uuid::random().lowercase();
        record.kind = MediaKind::recording;
        record.createdAt = createdAt;
        if (!title.isEmpty())
            record.title = title.toStdString();
        record.audioRelPath = "recordings/" + record.id + ".m4a";
        record.audioSizeBytes = size;
        record.durationMs = durationMs;
        repository.insertMediaItem(record);
    }
};

} // namespace

class RecordingScreensTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        testing::useAppSettingsIn(settingsFolder_.path());
        QSettings().setValue(QStringLiteral("onboardingDone"), true);
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        QVERIFY(QDir().mkpath(QStringLiteral("screenshots")));
        // The accessibility bus is up (with-accessibility-bus.sh): Qt Quick builds the tree.
        QTRY_VERIFY(QAccessible::isActive());
    }

    void everyStateOfThePage()
    {
        App app;
        QQuickWindow *window = app.shell.load();
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QAccessibleInterface *root = QAccessible::queryAccessibleInterface(window);
        QVERIFY(root);

        // The sidebar entry, found and pressed as a screen reader would.
        QTRY_VERIFY(findAccessible(root, "Recording", QAccessible::ListItem));
        QAccessibleInterface *entry = findAccessible(root, "Recording", QAccessible::ListItem);
        QVERIFY(press(entry));
        QTRY_VERIFY(app.page());
        RecordingViewModel &page = *app.page();
        QTRY_VERIFY(findAccessible(root, "Start recording", QAccessible::Button));
        for (const char *name : {"Delete all recordings", "Open recordings folder in Files"})
            QVERIFY2(findAccessible(root, name, QAccessible::Button), name);
        QVERIFY(findAccessible(root, page.microphoneHelp(), QAccessible::ComboBox));
        shoot(window, "idle-empty");

        // Recording, with a tone in the microphone and in the computer's output.
        testing::BackgroundPlayer mic("test_mic_feed", testing::sine(440, 0.3, 48000 * 8));
        testing::BackgroundPlayer speaker("test_speaker", testing::sine(660, 0.2, 48000 * 8));
        QVERIFY(press(findAccessible(root, "Start recording", QAccessible::Button)));
        QTRY_VERIFY2_WITH_TIMEOUT(app.recorder.isRecording(), qPrintable(page.errorText()), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(app.recorder.micLevel() > 0.02f && app.recorder.systemLevel() > 0.02f, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(page.clockText() == "00:00:01", 5000);
        QVERIFY(findAccessible(root, "Stop recording", QAccessible::Button));
        // The meters read their levels to a screen reader.
        for (const QString &meter : {page.micLevelTitle(), page.systemLevelTitle()}) {
            QAccessibleInterface *bar = findAccessible(root, meter, QAccessible::ProgressBar);
            QVERIFY2(bar, qPrintable(meter));
            QTRY_VERIFY(bar->text(QAccessible::Description).endsWith('%'));
            QTRY_VERIFY(bar->text(QAccessible::Description) != QStringLiteral("0%"));
        }
        shoot(window, "recording");

        QVERIFY(press(findAccessible(root, "Stop recording", QAccessible::Button)));
        QTRY_VERIFY(!app.recorder.isRecording());
        QTRY_COMPARE(app.recordings.recordings().size(), 1);
        QTRY_COMPARE(page.recordings()->rowCount(), 1);
        const QString play = page.playName(page.recordings()->row(0).name);
        QTRY_COMPARE(countAccessible(root, play, QAccessible::Button), 1);

        // The player of that recording.
        QVERIFY(press(findAccessible(root, play, QAccessible::Button)));
        QTRY_VERIFY(page.player());
        QTRY_VERIFY_WITH_TIMEOUT(page.player()->player()->playing(), 10000);
        QTRY_VERIFY(findAccessible(root, "Done", QAccessible::Button));
        QTest::qWait(300);
        shoot(window, "player");
        QVERIFY(press(findAccessible(root, "Done", QAccessible::Button)));
        QTRY_VERIFY(!page.player());

        // A microphone that goes away during a recording, with no other one to go on with.
        {
            testing::LoadedModule usbFeed("module-null-sink",
                                          "sink_name=usb_feed rate=48000 channels=1 sink_properties=device.description=USB_Feed");
            testing::LoadedModule usbMic("module-remap-source",
                                         "source_name=usb_headset_microphone_with_a_long_name master=usb_feed.monitor "
                                         "channels=1 source_properties=device.description=USB_Headset");
            QTRY_VERIFY_WITH_TIMEOUT(app.devices.devices().size() == 2, 5000);
            app.devices.select("usb_headset_microphone_with_a_long_name");
            page.toggle();
            QTRY_VERIFY_WITH_TIMEOUT(app.recorder.isRecording(), 10000);
            usbMic.unload();
            QTRY_VERIFY_WITH_TIMEOUT(!app.recorder.isRecording(), 10000);
        }
        QTRY_VERIFY(!page.errorText().isEmpty());
        QTRY_COMPARE(app.recordings.recordings().size(), 2);
        QTRY_VERIFY(page.selectedMicrophoneMissing());
        shoot(window, "microphone-lost-error");

        // A full library: fifty recordings, some with long titles.
        for (int i = 0; i < 50; ++i) {
            const QString title = i % 7 == 0 ? QStringLiteral("Quarterly planning with the platform, design and "
                                                              "customer success teams (part %1)").arg(i)
                                 : i % 3 == 0 ? QString() : QStringLiteral("Weekly sync %1").arg(i);
            app.addRecording(title, 1'741'000'000 + i * 3600, (i * 97'000) % 5'000'000, 1'200'000 + i * 311'000);
        }
        QTRY_COMPARE(app.recordings.recordings().size(), 52);
        // A click opens the recording's detail sheet; the row stays marked once it is closed. (The
        // two recordings made above share one name, their minute.)
        // The page's list follows the library a moment later; the row is pressed once it shows.
        QTRY_COMPARE(page.recordings()->rowCount(), 52);
        const QString third = page.recordings()->row(2).name;
        QTRY_VERIFY(findAccessible(root, third, QAccessible::ListItem));
        QVERIFY(press(findAccessible(root, third, QAccessible::ListItem)));
        QTRY_VERIFY(page.detail());
        QTRY_VERIFY(findAccessible(root, QString::fromUtf8("Transcribe\u2026"), QAccessible::Button));
        shoot(window, "detail");
        QVERIFY(press(findAccessible(root, "Close", QAccessible::Button)));
        QTRY_VERIFY(!page.detail());
        QCOMPARE(page.recordings()->selectedId(), page.recordings()->row(2).id);
        shoot(window, "list-full");
        QVERIFY(press(findAccessible(root, "Delete all recordings", QAccessible::Button)));
        QTRY_VERIFY(page.confirmingDeleteAll());
        QTRY_VERIFY(findAccessible(root, "Delete All", QAccessible::Button));
        shoot(window, "confirm-delete-all");
        QVERIFY(press(findAccessible(root, "Cancel", QAccessible::Button)));
        QTRY_VERIFY(!page.confirmingDeleteAll());
        QCOMPARE(app.recordings.recordings().size(), 52);

        window->resize(1440, 960);
        QTest::qWait(200);
        shoot(window, "list-large-size");
        window->resize(window->minimumWidth(), window->minimumHeight());
        QTest::qWait(200);
        shoot(window, "list-minimum-size");
        // The sheet fits the smallest window, its close button inside it.
        QVERIFY(press(findAccessible(root, page.recordings()->row(2).name, QAccessible::ListItem)));
        QTRY_VERIFY(findAccessible(root, "Close", QAccessible::Button));
        QTest::qWait(200);
        {
            auto *close = qobject_cast<QQuickItem *>(findAccessible(root, "Close", QAccessible::Button)->object());
            QVERIFY(close);
            const QRectF area = close->mapRectToScene(QRectF(0, 0, close->width(), close->height()));
            QVERIFY2(QRectF(0, 0, window->width(), window->height()).contains(area),
                     qPrintable(QStringLiteral("close button at %1,%2 in a window of %3x%4")
                                    .arg(area.x()).arg(area.y()).arg(window->width()).arg(window->height())));
        }
        shoot(window, "detail-minimum-size");
        QVERIFY(press(findAccessible(root, "Close", QAccessible::Button)));
        QTRY_VERIFY(!page.detail());

        // Away and back: a fresh page, with nothing of the old one's state.
        QPointer<RecordingViewModel> old = app.page();
        QVERIFY(press(findAccessible(root, "Imports", QAccessible::ListItem)));
        QTRY_VERIFY(!old);
        QTRY_VERIFY(findAccessible(root, "Imports", QAccessible::StaticText));
        QVERIFY(press(findAccessible(root, "Recording", QAccessible::ListItem)));
        QTRY_VERIFY(app.page());
        QTRY_VERIFY(findAccessible(root, "Start recording", QAccessible::Button));
        QVERIFY(app.page()->recordings()->selectedId().isEmpty());

        for (const QQmlError &warning : app.shell.warnings)
            qWarning() << warning.toString();
        QVERIFY(app.shell.warnings.isEmpty());
    }

    // Far down a long list, the same rows stay in view through a click on a row, its sheet
    // opened and closed, and changes of the library above and below them.
    void theListKeepsItsPlace()
    {
        App app;
        for (int i = 0; i < 300; ++i)
            app.addRecording(QStringLiteral("Weekly sync %1").arg(i), 1'741'000'000 + i * 3600, 61'000, 2'400'000);
        QQuickWindow *window = app.shell.load();
        QVERIFY(window);
        QAccessibleInterface *root = testing::ShellWindow::openSection(window, "Recording");
        QVERIFY(root);
        QTRY_VERIFY(app.page());
        RecordingViewModel &page = *app.page();
        QTRY_COMPARE(page.recordings()->rowCount(), 300);
        QQuickItem *list = nullptr;
        QTRY_VERIFY((list = window->findChild<QQuickItem *>(QStringLiteral("recordings"))));
        QTRY_VERIFY(list->isVisible());

        // Newest first: row 200 is "Weekly sync 99".
        QMetaObject::invokeMethod(list, "positionViewAtIndex", Q_ARG(int, 200), Q_ARG(int, 0)); // Beginning
        QTRY_COMPARE(topRowName(list, page), QStringLiteral("Weekly sync 99"));
        QVERIFY(press(findAccessible(root, "Weekly sync 98", QAccessible::ListItem)));
        QTRY_VERIFY(page.detail());
        QTRY_VERIFY(findAccessible(root, "Close", QAccessible::Button));
        QVERIFY(press(findAccessible(root, "Close", QAccessible::Button)));
        QTRY_VERIFY(!page.detail());
        QTest::qWait(100);
        QCOMPARE(topRowName(list, page), QStringLiteral("Weekly sync 99"));
        QCOMPARE(page.recordings()->selectedId(), page.recordings()->row(201).id);

        // A new recording on top, one deleted above and one below the rows in view, one renamed.
        app.addRecording(QStringLiteral("Weekly sync 300"), 1'741'000'000 + 300 * 3600, 61'000, 2'400'000);
        QTRY_COMPARE(page.recordings()->rowCount(), 301);
        app.recordings.deleteRecording(app.recordings.recordings().at(10));
        app.recordings.deleteRecording(app.recordings.recordings().at(280));
        QTRY_COMPARE(page.recordings()->rowCount(), 299);
        const Uuid renamed = app.recordings.recordings().at(150).id;
        app.repository.setTitle(std::string("Renamed sync"), renamed);
        const auto showsRenamed = [&page] {
            for (int row = 0; row < page.recordings()->rowCount(); ++row) {
                if (page.recordings()->row(row).name == "Renamed sync")
                    return true;
            }
            return false;
        };
        QTRY_VERIFY(showsRenamed());
        QTest::qWait(100);
        QCOMPARE(topRowName(list, page), QStringLiteral("Weekly sync 99"));
        QVERIFY(findAccessible(root, "Weekly sync 98", QAccessible::ListItem));
        QCOMPARE(page.recordings()->selectedId(), page.recordings()->row(201).id);
        shoot(window, "list-kept-place");

        for (const QQmlError &warning : app.shell.warnings)
            qWarning() << warning.toString();
        QVERIFY(app.shell.warnings.isEmpty());
    }

    // An "&" in a title is a character: Alt and the letter after it open no sheet and mark no
    // row, and the row shows and names the title as typed.
    void anAmpersandIsACharacter_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<int>("key");
        QTest::newRow("before a letter") << "Q&A with the vendor" << int(Qt::Key_A);
        QTest::newRow("between words") << "Sales & marketing" << int(Qt::Key_Space);
    }

    void anAmpersandIsACharacter()
    {
        QFETCH(QString, title);
        QFETCH(int, key);
        App app;
        app.addRecording(title, 1'741'000'000, 60'000, 1'000'000);
        QQuickWindow *window = app.shell.load();
        QVERIFY(window);
        QAccessibleInterface *root = testing::ShellWindow::openSection(window, "Recording");
        QVERIFY(root);
        QTRY_VERIFY(app.page());
        QTRY_VERIFY(testing::showsAsText(window, title));
        QVERIFY(findAccessible(root, title, QAccessible::ListItem));
        // The row's buttons say which recording they act on.
        for (const QString &name : {QStringLiteral("Play recording ") + title,
                                    QStringLiteral("Reveal recording %1 in Files").arg(title),
                                    QStringLiteral("Delete recording ") + title})
            QVERIFY2(findAccessible(root, name, QAccessible::Button), qPrintable(name));

        // The keyboard reaches the window that has the focus.
        window->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(window));
        QTest::keyClick(window, Qt::Key(key), Qt::AltModifier);
        QTest::qWait(200);
        QVERIFY(!app.page()->detail());
        QVERIFY(app.page()->recordings()->selectedId().isEmpty());
        QCOMPARE(app.recordings.recordings().size(), 1);
        shoot(window, "ampersand");
        QVERIFY(app.shell.warnings.isEmpty());
    }

    // A title that looks like markup is shown as it stands in the list and the detail sheet,
    // with the delete confirmation over it; nothing is fetched.
    void outsideTextIsShownAsText()
    {
        testing::MarkupBait bait;
        App app;
        const QString title = bait.around(QStringLiteral("Budget review"));
        app.addRecording(title, 1'741'000'000, 60'000, 1'000'000);
        QQuickWindow *window = app.shell.load();
        QVERIFY(window);
        QAccessibleInterface *root = testing::ShellWindow::openSection(window, "Recording");
        QVERIFY(root);
        QTRY_VERIFY(app.page());
        RecordingViewModel &page = *app.page();
        const auto shownAsText = [&] {
            QTest::qWait(100);
            QCOMPARE(testing::textsDrawnAsMarkup(window), QStringList());
            QCOMPARE(bait.requests(), 0);
        };
        QTRY_VERIFY(testing::showsAsText(window, title));
        QVERIFY(findAccessible(root, title, QAccessible::ListItem));
        shownAsText();

        const QString id = page.recordings()->row(0).id;
        page.select(id);
        QTRY_VERIFY(findAccessible(root, title, QAccessible::Dialog));
        QTRY_VERIFY(findAccessible(root, title, QAccessible::StaticText));
        shownAsText();
        page.closeDetail();
        QTRY_VERIFY(!findAccessible(root, title, QAccessible::Dialog));

        page.requestDelete(id);
        QTRY_VERIFY(page.confirmingDelete());
        QTRY_VERIFY(findAccessible(root, page.deleteOneTitle(), QAccessible::Dialog));
        QVERIFY(testing::showsAsText(window, title));
        shownAsText();
        page.dismissConfirmation();
        QVERIFY(app.shell.warnings.isEmpty());
    }

private:
    /// The name of the row at the list's top edge.
    static QString topRowName(QQuickItem *list, RecordingViewModel &page)
    {
        int index = -1;
        QMetaObject::invokeMethod(list, "indexAt", Q_RETURN_ARG(int, index), Q_ARG(qreal, list->width() / 2),
                                  Q_ARG(qreal, list->property("contentY").toReal() + 1));
        return index < 0 ? QString() : page.recordings()->row(index).name;
    }

    void shoot(QQuickWindow *window, const char *state)
    {
        testing::shootScreen(window, QStringLiteral("recording-%1").arg(QLatin1String(state)));
    }

    testing::TemporaryFolder settingsFolder_;
};

QTEST_MAIN(RecordingScreensTest)
#include "RecordingScreens_test.moc"
