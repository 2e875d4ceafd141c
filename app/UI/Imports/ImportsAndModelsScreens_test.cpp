// The Imports and Models pages in the real main window under Xvfb: files dropped on the window,
// the menu's shortcut, the rows in every queue state, the model cards in every status (on a
// scripted model manager) and one real download from the fake hub. Each state is checked
// through the accessibility tree and saved as screenshots/<page>-<state>.png in the test's
// build folder.
#include <fstream>

#include <QDir>
#include <QFile>
#include <QDropEvent>
#include <QMimeData>
#include <QQuickItem>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QQuickWindow>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include "Cloud/AuthManager.h"
#include "Cloud/FakeSecretStore.h"
#include "Database/DatabaseManager.h"
#include "Imports/ImportService.h"
#include "Imports/ImportsManager.h"
#include "Settings/AppSettings.h"
#include "Storage/StorageManager.h"
#include "Transcription/AnalysisService.h"
#include "Transcription/FakeFileTranscriber.h"
#include "Transcription/TranscriptionQueue.h"
#include "UI/Controls/FakeDesktopServices.h"
#include "UI/Imports/ImportSession.h"
#include "UI/Imports/ImportsViewModel.h"
#include "UI/Models/FakeModelManager.h"
#include "UI/Models/ModelCardViewModel.h"
#include "UI/Models/ModelsViewModel.h"
#include "UI/Models/WhisperModelManager.h"
#include "testing/AccessibleTree.h"
#include "testing/Screenshot.h"
#include "testing/ShellWindow.h"
#include "testing/AppEnvironment.h"
#include "testing/FakeCloudService.h"
#include "testing/ImportRecords.h"
#include "testing/MarkupBait.h"
#include "testing/MediaFixtures.h"
#include "testing/TemporaryFolder.h"
#include "testing/WhisperTestModels.h"

using namespace vesk;
using namespace std::chrono_literals;
using testing::countAccessible;
using testing::findAccessible;
using testing::press;
using Status = WhisperTranscriber::ModelStatus;
using LoadState = WhisperTranscriber::ActiveLoadState;
namespace fs = std::filesystem;

namespace {

/// A card for every status a model can be in.
std::vector<WhisperTranscriber::Model> scriptedCatalogue()
{
    // The ids name the status that the App constructor sets on each model. "missing" is the one id
    // it leaves out, so that card shows a model nobody has downloaded.
    return {{"downloading", "Small", 244, std::nullopt},
            {"finalizing", "Base (English)", 142, std::nullopt},
            {"idle", "Large v3 Turbo (Quantized)", 547, std::nullopt},
            {"loading", "Medium", 769, std::nullopt},
            {"ready", "Large v3", 2951, std::nullopt},
            {"failed", "Large v3 Russian \u2014 fine-tuned", 985, std::nullopt},
            {"downloaded", "Tiny", 75, std::nullopt},
            {"missing", "Base", 142, std::nullopt}};
}

/// The application's window on the real library, import service and imports list, a queue
/// with a fake engine, and either a scripted or the real model manager (against the fake hub).
struct App {
    // Members are built in this order and destroyed in reverse. The folder comes first because the
    // storage, the database and the models folder lie inside it and must be gone before it is.
    testing::TemporaryFolder folder;
    testing::FakeCloudService hub;
    StorageManager storage{folder.path() / "Vesk"};
    DatabaseManager database{storage.databaseURL()};
    MediaRepository repository{database.dbQueue()};
    AppSettings settings;
    QNetworkAccessManager network;
    AuthManager auth{std::make_unique<FakeSecretStore>(), settings, network, QStringLiteral("9.9.9")};
    AnalysisService analysis{settings, auth, repository, network};
    ImportsManager imports{repository, storage.root()};
    ImportService importService{repository};
    ImportSession session{importService, imports};
    std::shared_ptr<FakeFileTranscriber> engine = std::make_shared<FakeFileTranscriber>();
    TranscriptionCoordinator coordinator;
    // One fake fills both engine parameters, so runOf finds a run whichever of the two the queue
    // uses.
    TranscriptionQueue queue{engine, engine, coordinator};
    FakeModelManager scriptedModels{scriptedCatalogue()};
    std::unique_ptr<WhisperTranscriber> whisper;
    std::unique_ptr<WhisperModelManager> realModels;
    bool useRealModels = false;
    FakeDesktopServices desktop;
    // Declared last and so destroyed first, while the services its pages hold by reference still
    // exist.
    testing::ShellWindow shell{settings, [this](AppSection section) { return page(section); }};

    App()
    {
        // The imports list and the queue are built without knowing each other. Without this link,
        // deleting an import would not reach its job.
        QObject::connect(&imports, &ImportsManager::itemDeleting, &queue, &TranscriptionQueue::itemDeleted);
        // The hub's address is known only once it listens, so the setting is written here. It goes
        // to the test's own settings folder, which initTestCase has put in place before.
        if (hub.listen())
            QSettings().setValue(AppSettings::whisperModelRepositoryURLKey, hub.baseURL() + "/hub");
        // The transcriber and its manager are created in the body and not in member initialisers,
        // so that the repository address is stored before either exists.
        whisper = std::make_unique<WhisperTranscriber>(settings, folder.path() / "models", QStringList{});
        realModels = std::make_unique<WhisperModelManager>(*whisper);
        scriptedModels.setStatus("downloading", Status::downloading(0.42));
        // At 1.0 all bytes have arrived, but the model still counts as downloading and not as
        // downloaded.
        scriptedModels.setStatus("finalizing", Status::downloading(1.0));
        scriptedModels.setStatus("idle", Status::selected(LoadState::idle));
        scriptedModels.setStatus("loading", Status::selected(LoadState::loading));
        scriptedModels.setStatus("ready", Status::selected(LoadState::ready));
        scriptedModels.setStatus("failed", Status::failed("Download failed: Connection refused by the model hub "
                                                          "at huggingface.example while fetching the file"));
        scriptedModels.setStatus("downloaded", Status::downloaded());
    }

    // The destructor body runs before any member is destroyed, so runs still open are ended while
    // the engine and the queue exist.
    ~App() { engine->endAllRuns(); }

    std::unique_ptr<QObject> page(AppSection section)
    {
        if (section == AppSection::imports)
            return std::make_unique<ImportsViewModel>(
                ImportsViewModel::Services{imports, queue, session, shell.notifications, desktop, repository, analysis,
                                           *whisper, auth});
        // The flag is read when a page is built, so changing it has no effect on a Models page
        // already shown. The cast gives both branches the common type ModelManager, which the
        // conditional expression needs.
        if (section == AppSection::models)
            return std::make_unique<ModelsViewModel>(useRealModels ? static_cast<ModelManager &>(*realModels)
                                                                   : scriptedModels);
        return nullptr;
    }

    // Null while the shell shows another section, which is why the tests poll it after every
    // navigation.
    ImportsViewModel *importsPage() const { return qobject_cast<ImportsViewModel *>(shell.page()); }
    ModelsViewModel *modelsPage() const { return qobject_cast<ModelsViewModel *>(shell.page()); }

    Uuid addImport(const std::string &filename, double createdAt, std::int64_t durationMs,
                   std::optional<std::string> title = std::nullopt)
    {
        return testing::addImportRecord(repository, filename, createdAt, durationMs, std::move(title));
    }

    void transcribe(const Uuid &id)
    {
        // Puts the job straight on the queue, past the page's own lookup and clearing of errors.
        // The source path is put together from the id, as the fake engine does the run.
        TranscriptionJob job;
        job.id = id;
        job.sourceURL = storage.root() / "imports" / id.uppercase() / "original.mp4";
        job.displayName = id.lowercase();
        job.language = "auto";
        job.engine = TranscriptionEngine::local;
        queue.enqueue(job);
    }
    // Empty until the queue has started the import's job, so the tests poll it before they report
    // on a run or fail it.
    std::shared_ptr<FakeRun> runOf(const Uuid &id) const { return engine->runningRun(id); }
};

/// A drag of `urls` from outside the window, entering it at its centre.
void dragOver(QQuickWindow *window, const QList<QUrl> &urls, QMimeData &data)
{
    // The events hold only a pointer to `data`, so the caller owns it and must keep it alive until
    // the drop.
    data.setUrls(urls);
    const QPoint centre(window->width() / 2, window->height() / 2);
    QDragEnterEvent enter(centre, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &enter);
    // A real drag moves after it enters. The last position is 5 pixels right of and below the
    // centre, for example (505, 355) in a window of 1000 by 700.
    QDragMoveEvent move(centre + QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &move);
}

/// Drops what `dragOver` brought; true when the window took the drop.
bool dropOn(QQuickWindow *window, QMimeData &data)
{
    // The drop lands on the point where dragOver's last move ended, and carries the same data.
    QDropEvent drop(QPointF(window->width() / 2 + 5, window->height() / 2 + 5), Qt::CopyAction, &data, Qt::LeftButton,
                    Qt::NoModifier);
    // sendEvent delivers before it returns, so the event already tells whether the window accepted
    // it.
    QCoreApplication::sendEvent(window, &drop);
    return drop.isAccepted();
}

} // namespace

// Each test builds its own App with a new folder, database and window, while the settings folder
// is shared by the whole run. The tests act through accessible buttons, keys and drag events where
// they can and read the result from the view models. Most checks poll, because QML, database
// changes and imports arrive through the event loop; checks that nothing happens wait for a fixed
// time instead.
class ImportsAndModelsScreensTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // This must come before the first QSettings is made, or the tests would read and write the
        // user's own settings.
        testing::useAppSettingsIn(settingsFolder_.path());
        QSettings().setValue(QStringLiteral("onboardingDone"), true);
        // A fixed locale keeps formatted dates and numbers in the screenshots the same on every
        // machine.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        QVERIFY(QDir().mkpath(QStringLiteral("screenshots")));
        // The tests find everything through the accessibility tree, which is of use only once
        // accessibility is active.
        QTRY_VERIFY(QAccessible::isActive());
        // Written once for the run. The Models test serves its bytes as the body of the download.
        testing::writeEmptyWhisperModel(settingsFolder_.path() / "empty.bin");
    }

    void importsPage()
    {
        App app;
        QQuickWindow *window = app.shell.load();
        QVERIFY(window);
        QAccessibleInterface *root = testing::ShellWindow::openSection(window, "Imports");
        QVERIFY(root);
        QTRY_VERIFY(app.importsPage());
        ImportsViewModel &page = *app.importsPage();
        QTRY_VERIFY(findAccessible(root, QString::fromUtf8("Choose File\u2026"), QAccessible::Button));
        QCOMPARE(countAccessible(root, QString::fromUtf8("Choose File\u2026"), QAccessible::Button), 2);
        for (const char *name : {"Open imports folder in Files", "Delete all imports"})
            QVERIFY2(findAccessible(root, name, QAccessible::Button), name);
        shoot(window, "imports-empty");

        // A drag of files lights the page; the drop imports each file, a video among them.
        const fs::path video = app.folder.path() / "Team meeting.mp4";
        // The import service is the real one, so it needs a real file: two seconds of test picture
        // with a tone as its sound track.
        testing::runTool("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "testsrc=duration=2:size=160x120:rate=10",
                                    "-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-c:v", "mpeg4", "-c:a",
                                    "aac", "-shortest", "-y", video.string()});
        const fs::path audio = app.folder.path() / "voice memo.wav";
        // 16,000 samples at 16,000 per second make one second of sound.
        testing::writeFloatWav(audio, std::vector<float>(16000, 0.1f), 16000);
        const fs::path broken = app.folder.path() / "screen capture.mkv";
        // The extension is that of a video but the content is plain text, so this file is accepted
        // by the drop and fails in the import.
        std::ofstream(broken) << "not a video";
        QMimeData files;
        dragOver(window, {QUrl::fromLocalFile(QString::fromStdString(video.string())),
                          QUrl::fromLocalFile(QString::fromStdString(audio.string())),
                          QUrl::fromLocalFile(QString::fromStdString(broken.string()))},
                 files);
        QTRY_VERIFY(page.dropTargeted());
        QTest::qWait(200);  // the overlay fades in
        shoot(window, "imports-drag-hover");
        QVERIFY(dropOn(window, files));
        QTRY_VERIFY(!page.dropTargeted());
        // Three files were dropped and two can be read. The third has to end as a failure and must
        // not add a row. The longer limit leaves time for real media work.
        QTRY_COMPARE_WITH_TIMEOUT(app.imports.items().size(), 2, 10'000);
        QTRY_VERIFY(page.showsImportError());
        QTRY_VERIFY(findAccessible(root, "OK", QAccessible::Button));
        shoot(window, "imports-failed-import");
        // The alert shows as long as the session keeps a failure, so OK has to empty that list for
        // the next check to pass.
        QVERIFY(press(findAccessible(root, "OK", QAccessible::Button)));
        QTRY_VERIFY(!page.showsImportError());

        // A drag of text is not a drag of files: the page stays dark and refuses the drop.
        QMimeData text;
        text.setText("hello");
        const QPoint centre(window->width() / 2, window->height() / 2);
        QDragEnterEvent enter(centre, Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window, &enter);
        // There is no change to poll for, so a fixed wait gives a wrong highlight the time to
        // appear.
        QTest::qWait(50);
        QVERIFY(!page.dropTargeted());
        // Ends the text drag, so that the window does not go on treating it as open.
        QDragLeaveEvent leave;
        QCoreApplication::sendEvent(window, &leave);

        // Rows in every queue state: queued, running at some percent, failed.
        const double march3 = 1'740'992'400;
        // No title is given, so the row shows this long file name and tests how it is cut or
        // wrapped. The creation times lie 600 apart, which makes standup the newest of the three.
        const Uuid planning = app.addImport("Quarterly planning with the platform, design and customer success "
                                            "teams (recording of the full afternoon session).mp4",
                                            march3, 5'400'000);
        const Uuid interview = app.addImport("interview.m4a", march3 + 600, 1'834'000, "Interview with Dana");
        const Uuid standup = app.addImport("standup.mov", march3 + 1200, 912'000);
        // Two dropped files and these three records make 5.
        QTRY_COMPARE(app.imports.items().size(), 5);
        // The queue runs one job at a time in this order. Failing planning lets standup start, and
        // failing standup lets interview start, which then stays running for the checks below.
        app.transcribe(planning);
        app.transcribe(standup);
        app.transcribe(interview);
        QTRY_VERIFY(app.runOf(planning));
        app.runOf(planning)->fail("Whisper model is not loaded yet.");
        QTRY_VERIFY(app.runOf(standup));
        app.runOf(standup)->fail("Whisper model is not loaded yet.");
        QTRY_VERIFY(app.runOf(interview));
        // A fraction of 0.42 has to appear as "42%" on exactly one row, since only one job runs.
        app.runOf(interview)->report(TranscriptionStage::transcribing(0.42));
        QTRY_COMPARE(countAccessible(root, "42%", QAccessible::ProgressBar), 1);
        // A failed import transcribed again waits behind the running job.
        page.transcribe(planning, "auto", TranscriptionEngine::local);
        // No polling is needed: the page enqueues before it returns, and interview still holds the
        // engine, so the job cannot have started.
        QCOMPARE(app.queue.state(planning)->kind, TranscriptionQueue::State::Kind::queued);
        QVERIFY(findAccessible(root, "Queued", QAccessible::StaticText));
        // Two jobs failed, but transcribing planning again cleared its error. Only standup still
        // shows the failure.
        QCOMPARE(countAccessible(root, QString::fromUtf8("Transcription failed \u2014 open for details"),
                                 QAccessible::Indicator), 1);
        shoot(window, "imports-rows");

        // A click on a row highlights it and opens its detail sheet.
        QVERIFY(press(findAccessible(root, "Interview with Dana", QAccessible::ListItem)));
        QTRY_VERIFY(page.detail());
        // The sheet has to belong to the row that was pressed and not to the newest or the running
        // one by chance.
        QCOMPARE(page.detail()->item().id, interview);
        QTRY_VERIFY(findAccessible(root, "Close", QAccessible::Button));
        // A picture has no condition to poll, so the sheet gets a fixed time to come to rest.
        QTest::qWait(300);
        shoot(window, "imports-detail");
        QVERIFY(press(findAccessible(root, "Close", QAccessible::Button)));
        QTRY_VERIFY(!page.detail());

        // The menu's shortcut opens the file chooser once, here as from any other section.
        QSignalSpy chooser(&page, &ImportsViewModel::choosingFilesChanged);
        // Shortcuts are matched in the active window only, and the window system grants activation
        // some time after the request.
        window->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(window));
        QTest::keyClick(window, Qt::Key_O, Qt::ControlModifier | Qt::ShiftModifier);
        QTRY_VERIFY(page.choosingFiles());
        // The signal is sent on opening and on closing alike, so a count of 1 shows that the
        // chooser opened and was not closed and opened again. A second request while it is open
        // sends nothing.
        QCOMPARE(chooser.count(), 1);
        QTRY_VERIFY(findAccessible(root, "Import for Transcription", QAccessible::Dialog));
        QTest::qWait(300);
        shoot(window, "imports-file-chooser");
        // Escape has to reach the view model as a closed chooser. If the flag stayed set,
        // chooseFile would ignore the next request.
        QTest::keyClick(window, Qt::Key_Escape);
        QTRY_VERIFY(!page.choosingFiles());

        QVERIFY(press(findAccessible(root, "Delete all imports", QAccessible::Button)));
        QTRY_VERIFY(findAccessible(root, "Delete All", QAccessible::Button));
        shoot(window, "imports-confirm-delete-all");
        // The search starts at the dialog, so a "Cancel" button elsewhere in the window cannot be
        // pressed by mistake.
        QVERIFY(press(findAccessible(findAccessible(root, "Delete all imports?", QAccessible::Dialog), "Cancel",
                                     QAccessible::Button)));
        QTRY_VERIFY(!page.confirmingDeleteAll());

        // From another section the shortcut comes back to the Imports page and its chooser.
        QVERIFY(press(findAccessible(root, "Models", QAccessible::ListItem)));
        QTRY_VERIFY(app.modelsPage());
        QTest::keyClick(window, Qt::Key_O, Qt::ControlModifier | Qt::ShiftModifier);
        // The shell is asked for its page again, because the change of section put another object
        // in the place that `page` referred to. The shortcut must both bring the section back and
        // have the new page open its chooser.
        QTRY_VERIFY(app.importsPage() && app.importsPage()->choosingFiles());
        QTest::keyClick(window, Qt::Key_Escape);
        QTRY_VERIFY(!app.importsPage()->choosingFiles());

        window->resize(1440, 960);
        QTest::qWait(200);
        shoot(window, "imports-large-size");
        // The minimum comes from the window itself, so the picture follows when that limit is
        // changed.
        window->resize(window->minimumWidth(), window->minimumHeight());
        QTest::qWait(200);
        shoot(window, "imports-minimum-size");
        // Comes last, so that it covers the QML warnings of every step above.
        checkWarnings(app);
    }

    void modelsPage()
    {
        App app;
        QQuickWindow *window = app.shell.load();
        QVERIFY(window);
        QAccessibleInterface *root = testing::ShellWindow::openSection(window, "Models");
        QVERIFY(root);
        QTRY_VERIFY(app.modelsPage());
        // Each card's buttons say which model they act on: "Download Small".
        const auto buttons = [&](const QString &title) {
            // Asks each card for the exact name it would give such a button and adds up the
            // matches. A card that does not offer the action adds 0, so the sum is the number of
            // cards that do.
            int count = 0;
            for (QObject *object : app.modelsPage()->cards()) {
                auto *card = qobject_cast<ModelCardViewModel *>(object);
                count += countAccessible(root, title == "More actions" ? card->moreName() : card->actionName(title),
                                         QAccessible::Button);
            }
            return count;
        };
        // Polling for one button first makes sure that the cards are drawn; the counts after it
        // are taken once, without waiting.
        QTRY_VERIFY(findAccessible(root, QString::fromUtf8("Retry Large v3 Russian \u2014 fine-tuned"), QAccessible::Button));
        // Two cards are downloading, at 0.42 and at 1.0, and can be cancelled. One is downloaded
        // but not selected, so it can be activated, and one was given no status, so it can be
        // downloaded.
        QCOMPARE(buttons("Cancel"), 2);
        QCOMPARE(buttons("Activate"), 1);
        QCOMPARE(buttons("Download"), 1);
        QCOMPARE(buttons("More actions"), 5);
        // A button called just "Download" would not tell a screen reader's user which model it
        // means, so none may exist.
        QCOMPARE(countAccessible(root, "Download", QAccessible::Button), 0);
        shoot(window, "models-statuses");

        // The delete menu asks first.
        ModelCardViewModel *tiny = app.modelsPage()->card("downloaded");
        // Goes through the card and not through its menu; what is tested is the question that
        // follows.
        tiny->requestDelete();
        QTRY_VERIFY(findAccessible(root, "Delete Tiny?", QAccessible::Dialog));
        shoot(window, "models-confirm-delete");
        QVERIFY(press(findAccessible(findAccessible(root, "Delete Tiny?", QAccessible::Dialog), "Cancel",
                                     QAccessible::Button)));
        QTRY_VERIFY(!tiny->confirmingDelete());
        // Asking and cancelling must stay within the card, so the manager has received no call.
        QVERIFY(app.scriptedModels.calls.isEmpty());

        // The real model manager: one download from the fake hub, pressed as a user would.
        QByteArray model;
        {
            // These bytes are the small valid model file from initTestCase, so the real manager
            // has something it can take as a download.
            QFile file(QString::fromStdString((settingsFolder_.path() / "empty.bin").string()));
            QVERIFY(file.open(QIODevice::ReadOnly));
            model = file.readAll();
        }
        // Scripted before the button is pressed. The path is the "/hub" base from the App's
        // settings followed by the file of the model "ggml-small", whose card is used below.
        app.hub.script("GET", "/hub/resolve/main/ggml-small.bin",
                       testing::FakeReply{200, model, "application/octet-stream", 0ms, 40'000, 20ms});
        // Only a newly built page reads the flag, so the test goes to Imports and back to have the
        // Models page made again with the real manager.
        app.useRealModels = true;
        QVERIFY(press(findAccessible(root, "Imports", QAccessible::ListItem)));
        QTRY_VERIFY(app.importsPage());
        QVERIFY(press(findAccessible(root, "Models", QAccessible::ListItem)));
        QTRY_VERIFY(app.modelsPage());
        // The real manager works in a models folder new to this App, so nothing is downloaded yet.
        // Polling covers the time until the rebuilt page is drawn.
        QTRY_COMPARE(buttons("Download"), 3);
        ModelCardViewModel *small = app.modelsPage()->card("ggml-small");
        QVERIFY(press(findAccessible(root, small->actionName("Download"), QAccessible::Button)));
        // Waits for a point well inside the download, so that the picture shows a partly filled
        // bar.
        QTRY_VERIFY_WITH_TIMEOUT(small->progress() > 0.3, 20'000);
        shoot(window, "models-real-download");
        QTRY_COMPARE_WITH_TIMEOUT(small->badgeText(), "Downloaded", 30'000);
        // Downloading does not select a model, so the card has to offer "Activate" afterwards.
        QVERIFY(findAccessible(root, small->actionName("Activate"), QAccessible::Button));
        shoot(window, "models-real-downloaded");
        window->resize(1440, 960);
        QTest::qWait(200);
        shoot(window, "models-large-size");
        window->resize(window->minimumWidth(), window->minimumHeight());
        QTest::qWait(200);
        shoot(window, "models-minimum-size");
        checkWarnings(app);
    }

    // Far down a long list, the same rows stay in view through a click on a row, its sheet
    // opened and closed, imports added and deleted above and below them, and a renamed one.
    void theListKeepsItsPlace()
    {
        App app;
        // Each import is 3600 newer than the one before. With the newest on top, row r shows
        // "Weekly sync" 299 - r, so row 200 shows 99.
        for (int i = 0; i < 300; ++i)
            app.addImport("sync.m4a", 1'741'000'000 + i * 3600, 61'000, "Weekly sync " + std::to_string(i));
        QQuickWindow *window = app.shell.load();
        QVERIFY(window);
        QAccessibleInterface *root = testing::ShellWindow::openSection(window, "Imports");
        QVERIFY(root);
        QTRY_VERIFY(app.importsPage());
        ImportsViewModel &page = *app.importsPage();
        QTRY_COMPARE(page.rows()->rowCount(), 300);
        QQuickItem *list = nullptr;
        // The assignment stands inside the polled condition, because the list item may not exist
        // yet on the first try.
        QTRY_VERIFY((list = window->findChild<QQuickItem *>(QStringLiteral("imports"))));
        QTRY_VERIFY(list->isVisible());

        // Newest first: row 200 is "Weekly sync 99".
        QMetaObject::invokeMethod(list, "positionViewAtIndex", Q_ARG(int, 200), Q_ARG(int, 0)); // Beginning
        // The top row's name is the measure for the whole test: whatever changes around it, this
        // name must stay at the top edge.
        QTRY_COMPARE(topRowName(list, page), QStringLiteral("Weekly sync 99"));
        // This is row 201, just below the top edge. The press also selects it, which the last
        // checks rely on.
        QVERIFY(press(findAccessible(root, "Weekly sync 98", QAccessible::ListItem)));
        QTRY_VERIFY(page.detail());
        page.closeDetail();
        QTRY_VERIFY(!page.detail());
        // A jump of the list could come a moment after the sheet closes, so it gets time to happen
        // before the position is read.
        QTest::qWait(100);
        QCOMPARE(topRowName(list, page), QStringLiteral("Weekly sync 99"));

        // Newer than all the others, so it goes in as row 0 and pushes every row down by one, to
        // 301 rows.
        app.addImport("sync.m4a", 1'741'000'000 + 300 * 3600, 61'000, "Weekly sync 300");
        QTRY_COMPARE(page.rows()->rowCount(), 301);
        // Row 10 lies above the visible part and row 280 below it. One row added and one removed
        // above the view cancel out, so "Weekly sync 99" is row 200 again, out of 299.
        app.imports.deleteItem(app.imports.items().at(10));
        app.imports.deleteItem(app.imports.items().at(280));
        QTRY_COMPARE(page.rows()->rowCount(), 299);
        // Written through the repository and not the imports manager, so the list has to learn of
        // it from the database. Row 150 is above the view, and renaming it must not scroll the
        // list either.
        app.repository.setTitle(std::string("Renamed sync"), app.imports.items().at(150).id);
        QTRY_COMPARE(page.rows()->row(150).name, QStringLiteral("Renamed sync"));
        QTest::qWait(100);
        QCOMPARE(topRowName(list, page), QStringLiteral("Weekly sync 99"));
        QVERIFY(findAccessible(root, "Weekly sync 98", QAccessible::ListItem));
        // Row 201 is "Weekly sync 98" again. The selection is kept by id and outlasts the closed
        // sheet, so it must have followed the import through the changes of rows.
        QVERIFY(page.rows()->row(201).selected);
        shoot(window, "imports-list-kept-place");
        checkWarnings(app);
    }

    // An "&" in a title or a file name is a character: Alt and the letter after it open no
    // sheet, and the row shows and names the import as typed.
    void anAmpersandIsACharacter_data()
    {
        QTest::addColumn<QString>("title");  // empty: the file name is shown
        QTest::addColumn<QString>("shown");
        QTest::addColumn<int>("key");
        // The key is the letter after the "&", which a control that reads "&" as a mnemonic mark
        // would bind to Alt: D for "R&D", A for "Q&A".
        QTest::newRow("a title") << "R&D review" << "R&D review" << int(Qt::Key_D);
        QTest::newRow("a file name") << "" << "Q&A.m4a" << int(Qt::Key_A);
    }

    void anAmpersandIsACharacter()
    {
        QFETCH(QString, title);
        QFETCH(QString, shown);
        QFETCH(int, key);
        App app;
        // With an empty title the expected text becomes the file name and the record gets no
        // title. Otherwise the title is the expected text and the file name is one that must not
        // be shown in its place.
        app.addImport(title.isEmpty() ? shown.toStdString() : "review.m4a", 1'740'992'400, 60'000,
                      title.isEmpty() ? std::nullopt : std::optional(title.toStdString()));
        QQuickWindow *window = app.shell.load();
        QVERIFY(window);
        QAccessibleInterface *root = testing::ShellWindow::openSection(window, "Imports");
        QVERIFY(root);
        QTRY_VERIFY(app.importsPage());
        QTRY_VERIFY(testing::showsAsText(window, shown));
        QVERIFY(findAccessible(root, shown, QAccessible::ListItem));
        // The row's buttons say which import they act on.
        for (const QString &name :
             {QStringLiteral("Reveal import %1 in Files").arg(shown), QStringLiteral("Delete import ") + shown})
            QVERIFY2(findAccessible(root, name, QAccessible::Button), qPrintable(name));

        // The keyboard reaches the window that has the focus.
        window->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(window));
        // Alt with the letter would press a control whose "&" had been taken as a mark. The row
        // and its buttons all carry the name.
        QTest::keyClick(window, Qt::Key(key), Qt::AltModifier);
        QTest::qWait(200);
        QVERIFY(!app.importsPage()->detail());
        // The delete button's name holds the "&" too, so the import must still be there.
        QCOMPARE(app.imports.items().size(), 1);
        shoot(window, "imports-ampersand");
        checkWarnings(app);
    }

    // Titles, file names and error texts that look like markup are shown as they stand in the
    // rows, the detail sheet, the failure alert and the confirmation; nothing is fetched.
    void outsideTextIsShownAsText()
    {
        // Made before the App and so destroyed after it, which lets it count requests for as long
        // as the window lives.
        testing::MarkupBait bait;
        App app;
        QQuickWindow *window = app.shell.load();
        QVERIFY(window);
        QAccessibleInterface *root = testing::ShellWindow::openSection(window, "Imports");
        QVERIFY(root);
        QTRY_VERIFY(app.importsPage());
        ImportsViewModel &page = *app.importsPage();
        const auto shownAsText = [&] {
            // A text taken as markup would start its fetch a little later, so the wait comes
            // before the count of requests is read.
            QTest::qWait(100);
            QCOMPARE(testing::textsDrawnAsMarkup(window), QStringList());
            QCOMPARE(bait.requests(), 0);
        };

        const QString title = bait.around(QStringLiteral("Budget review"));
        // The ending is added after the wrapping, so the file name still ends in ".mp4".
        const QString fileName = bait.around(QStringLiteral("clip")) + QStringLiteral(".mp4");
        // Two records, because a row shows the title if there is one and the file name if not;
        // both ways need the check.
        const Uuid titled = app.addImport("meeting.mp4", 1'740'992'400, 60'000, title.toStdString());
        const Uuid untitled = app.addImport(fileName.toStdString(), 1'740'992'500, 60'000);
        QTRY_VERIFY(testing::showsAsText(window, title));
        QTRY_VERIFY(testing::showsAsText(window, fileName));
        QVERIFY(findAccessible(root, title, QAccessible::ListItem));
        shownAsText();

        page.select(QString::fromStdString(titled.lowercase()));
        QTRY_VERIFY(page.detail());
        QTRY_VERIFY(findAccessible(root, title, QAccessible::Dialog));
        // The title appears both as the name of the dialog and as a text inside it, and each could
        // be drawn wrongly on its own.
        QVERIFY(findAccessible(root, title, QAccessible::StaticText));
        shownAsText();
        page.closeDetail();
        QTRY_VERIFY(!page.detail());

        page.requestDelete(QString::fromStdString(untitled.lowercase()));
        QTRY_VERIFY(testing::showsAsText(window, page.deleteOneMessage()));
        // The question names the import by its original file name, here the one that looks like
        // markup.
        QCOMPARE(page.deleteOneMessage(), fileName);
        shownAsText();
        page.dismissConfirmation();
        QTRY_VERIFY(!page.confirmingDelete());

        // Files that cannot be imported, named like markup: the alert quotes their names.
        const fs::path broken = app.folder.path() / "<b>broken&amp;.mkv";
        // The entity matters as much as the tag: read as markup, "&lt;" would turn into "<" and
        // the name would no longer be what is on disk.
        const fs::path other = app.folder.path() / "<i>other&lt;.mkv";
        std::ofstream(broken) << "not a video";
        std::ofstream(other) << "not a video";
        // Calls the page directly, as the drag events have their own test. Both files are local,
        // so the drop is accepted even though both imports fail.
        QVERIFY(page.drop({QUrl::fromLocalFile(QString::fromStdString(broken.string())),
                           QUrl::fromLocalFile(QString::fromStdString(other.string()))}));
        QTRY_VERIFY_WITH_TIMEOUT(page.showsImportError(), 10'000);
        // A single failure shows its message alone, while two are listed with their file names.
        // The imports may end in any order, so this polls until the name is there.
        QTRY_VERIFY(page.importErrorMessage().contains(QStringLiteral("<i>other&lt;.mkv")));
        QTRY_VERIFY(testing::showsAsText(window, page.importErrorMessage()));
        shownAsText();
        QVERIFY(press(findAccessible(root, "OK", QAccessible::Button)));
        QTRY_VERIFY(!page.showsImportError());

        // A download that failed with the hub's HTML error page.
        app.scriptedModels.setStatus("failed", Status::failed(bait.around(QStringLiteral("<h1>Bad Gateway</h1>"))));
        // The status was changed before this page is opened, so the card has to read it when it is
        // built.
        QVERIFY(press(findAccessible(root, "Models", QAccessible::ListItem)));
        QTRY_VERIFY(app.modelsPage());
        ModelCardViewModel *failed = app.modelsPage()->card("failed");
        // The error text has to hold the whole page source, with nothing stripped, before its
        // drawing is checked.
        QVERIFY(failed->errorText().contains(bait.around(QStringLiteral("<h1>Bad Gateway</h1>"))));
        QTRY_VERIFY(testing::showsAsText(window, failed->errorText()));
        shownAsText();
        checkWarnings(app);
    }

private:
    /// The name of the row at the list's top edge.
    static QString topRowName(QQuickItem *list, ImportsViewModel &page)
    {
        // -1 stands for no row. indexAt takes positions in the list's content, so contentY + 1 is
        // one pixel below the visible top edge: scrolled to 9000, it asks for 9001. Where no row
        // lies there the name is empty, which matches no expected name.
        int index = -1;
        QMetaObject::invokeMethod(list, "indexAt", Q_RETURN_ARG(int, index), Q_ARG(qreal, list->width() / 2),
                                  Q_ARG(qreal, list->property("contentY").toReal() + 1));
        return index < 0 ? QString() : page.rows()->row(index).name;
    }

    void shoot(QQuickWindow *window, const char *state)
    {
        const QString name = QLatin1String(state);
        // The file chooser is Qt's own dialog, whose parent-folder button has no name.
        if (name == QLatin1String("imports-file-chooser"))
            QVERIFY2(testing::saveScreenshot(window, name), qPrintable(name));
        else
            testing::shootScreen(window, name);
    }
    void checkWarnings(const App &app)
    {
        // The warnings are printed before the check, so a failed run shows their texts and not
        // just that there were some.
        for (const QQmlError &warning : app.shell.warnings)
            qWarning() << warning.toString();
        QVERIFY(app.shell.warnings.isEmpty());
    }

    testing::TemporaryFolder settingsFolder_;
};

// The class with Q_OBJECT is defined in this .cpp, so the generated moc code has to be included
// after it.
QTEST_MAIN(ImportsAndModelsScreensTest)
#include "ImportsAndModelsScreens_test.moc"
