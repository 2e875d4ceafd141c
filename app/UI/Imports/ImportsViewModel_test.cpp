// The Imports page on the real services (library on disk, import service, imports list,
// transcription queue) with a fake engine and a recorded desktop.
#include <ctime>
#include <fstream>

#include <QMimeDatabase>
#include <QNetworkAccessManager>
#include <QPointer>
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
#include "Transcription/WhisperTranscriber.h"
#include "UI/Controls/FakeDesktopServices.h"
#include "UI/Imports/ImportNotifications.h"
#include "UI/Imports/ImportSession.h"
#include "UI/Imports/ImportsViewModel.h"
#include "testing/AppEnvironment.h"
#include "testing/AudioTestSignals.h"
#include "testing/ImportRecords.h"
#include "testing/MediaFixtures.h"
#include "testing/TemporaryFolder.h"

using namespace vesk;
using Badge = ImportListModel::Badge;
namespace fs = std::filesystem;

namespace {

// The message for a refused .txt file, as the page shows it when it is the only failure, so
// without the file's name in front. The list of types is part of the expected text and must match
// the import's wording to the letter.
const QString unsupportedText = QString::fromUtf8(
    "\u2018.txt\u2019 is not a supported file type. Use .mp4 / .mov / .m4v for video or .m4a / .mp3 / .wav / .aac "
    "for audio.");

// Members are built from top to bottom and destroyed in reverse, and the later ones hold
// references to the earlier ones. The page comes last, so it goes before the services it was
// given. Keep that order when adding a service.
struct Rig {
    // First, so that it is destroyed last: the database and the library live inside this folder.
    testing::TemporaryFolder folder;
    StorageManager storage{folder.path() / "Vesk"};
    DatabaseManager database{storage.databaseURL()};
    MediaRepository repository{database.dbQueue()};
    AppSettings settings;
    QNetworkAccessManager network;
    AuthManager auth{std::make_unique<FakeSecretStore>(), settings, network, QStringLiteral("9.9.9")};
    WhisperTranscriber whisper{settings, storage.root() / "whisper-models", {}};
    AnalysisService analysis{settings, auth, repository, network};
    ImportsManager imports{repository, storage.root()};
    ImportService service{repository};
    ImportSession session{service, imports};
    // The same fake fills both engine places of the queue, so local and cloud jobs end up in one
    // list of runs, and a test tells them apart by the job's engine.
    std::shared_ptr<FakeFileTranscriber> engine = std::make_shared<FakeFileTranscriber>();
    TranscriptionCoordinator coordinator;
    TranscriptionQueue queue{engine, engine, coordinator};
    ImportNotifications notifications;
    FakeDesktopServices desktop;
    std::unique_ptr<ImportsViewModel> page;

    Rig()
    {
        // As the application wires them: a deleted import takes its job along.
        QObject::connect(&imports, &ImportsManager::itemDeleting, &queue, &TranscriptionQueue::itemDeleted);
        openPage();
    }

    // The body of a destructor runs before any member is destroyed, so the runs end while the
    // queue and the page still exist.
    ~Rig() { engine->endAllRuns(); }

    void openPage()
    {
        // The old page must be gone before the new one is made. Assignment alone would build the
        // new one first, and for a moment two pages would be attached to the same session and
        // notifications.
        page.reset();
        page = std::make_unique<ImportsViewModel>(
            ImportsViewModel::Services{imports, queue, session, notifications, desktop, repository, analysis, whisper,
                                       auth});
    }

    /// A short WAV file outside the library.
    QUrl wav(const std::string &name) const
    {
        const fs::path file = folder.path() / name;
        testing::writeFloatWav(file, testing::sine(440, 0.3, 16000, 16000), 16000);
        return QUrl::fromLocalFile(QString::fromStdString(file.string()));
    }
    QUrl textFile(const std::string &name) const
    {
        const fs::path file = folder.path() / name;
        // The stream is a temporary that closes at the end of the statement, so the text is on
        // disk before the URL is handed out.
        std::ofstream(file) << "not media";
        return QUrl::fromLocalFile(QString::fromStdString(file.string()));
    }

    // Adds the record through the repository, past the import service. The imports list picks it
    // up later, so tests wait for it with QTRY_COMPARE before they read rows. The time is in
    // seconds since 1970, the duration in milliseconds.
    Uuid addImport(const std::string &filename, double createdAt, std::int64_t durationMs,
                   std::optional<std::string> title = std::nullopt)
    {
        return testing::addImportRecord(repository, filename, createdAt, durationMs, std::move(title));
    }

    // The names in the order of the page's rows, so a test can check the sorting along with the
    // text.
    QStringList names() const
    {
        QStringList names;
        for (int row = 0; row < page->rows()->rowCount(); ++row)
            names << page->rows()->row(row).name;
        return names;
    }
    ImportListModel::Row row(int index) const { return page->rows()->row(index); }
    // Returns a copy, which stays valid when the list changes or the item is deleted. An import
    // that is not listed throws, so a test cannot go on with a made-up item.
    ImportedItem item(const Uuid &id) const
    {
        for (const ImportedItem &item : imports.items())
            if (item.id == id)
                return item;
        throw std::runtime_error("not listed");
    }
    // Null until the fake has a run of this import in progress. Jobs start asynchronously, so
    // tests wait for a run before they use it.
    std::shared_ptr<FakeRun> runOf(const Uuid &id) const { return engine->runningRun(id); }
};

} // namespace

// Each test builds its own Rig and so has a fresh library and queue. The settings are shared by
// the whole class and are emptied before every test.
class ImportsViewModelTest : public QObject {
    Q_OBJECT

    testing::TemporaryFolder settingsFolder_;

private slots:
    void initTestCase()
    {
        testing::useAppSettingsIn(settingsFolder_.path());
        // The rows show formatted dates such as "Mar 3, 2025". A fixed locale and time zone make
        // them the same on every machine.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        qputenv("TZ", "UTC");
        // Makes the C library read the changed TZ value.
        tzset();
    }
    // Qt Test calls this before each test function, so settings written by one test do not reach
    // the next.
    void init() { QSettings().clear(); }

    void emptyPage()
    {
        Rig rig;
        ImportsViewModel &page = *rig.page;
        QCOMPARE(page.title(), "Imports");
        QVERIFY(!page.hasImports());
        QCOMPARE(page.rows()->rowCount(), 0);
        // With nothing to delete, the question must not even open.
        page.requestDeleteAll();
        QVERIFY(!page.confirmingDeleteAll());
        QVERIFY(!page.showsImportError());
        page.openImportsFolder();
        QCOMPARE(rig.desktop.openedFolders, std::vector<fs::path>{rig.storage.root() / "imports"});
    }

    // Every listed type by its own name, and first one filter for every audio and video file.
    void chooserFilters()
    {
        const QStringList filters = ImportsViewModel::nameFilters();
        // The text stops before the closing bracket because more patterns follow the ones named
        // here.
        QVERIFY(filters.first().startsWith("Audio and video files (*.mp4 *.mov *.m4v *.m4a *.mp3 *.wav *.aac "
                                           "*.aiff *.caf"));
        // The chooser also offers types that the import turns down: an .mkv file can be picked and
        // then fails with advice on converting it.
        QVERIFY2(filters.first().contains("*.mkv") && filters.first().contains("*.flac"), qPrintable(filters.first()));
        const QMimeDatabase database;
        const QString mp4 = database.mimeTypeForName("video/mp4").filterString();
        // An empty filter would show that the MIME database lacks the type, and the comparisons
        // below would prove nothing.
        QVERIFY(!mp4.isEmpty());
        QCOMPARE(filters.at(1), mp4);
        QVERIFY(filters.contains(database.mimeTypeForName("audio/x-wav").filterString()));
        // removeDuplicates() changes the list and returns how many entries it removed, hence the
        // copy and the expected 0.
        QCOMPARE(QStringList(filters).removeDuplicates(), 0);
        for (const QString &filter : filters.mid(1))
            QVERIFY2(filter.contains(" (*."), qPrintable(filter));
    }

    void chooseFilesAndDrop()
    {
        Rig rig;
        ImportsViewModel &page = *rig.page;
        QSignalSpy chooser(&page, &ImportsViewModel::choosingFilesChanged);
        page.chooseFile();
        page.chooseFile();  // the menu's request while the chooser is open: still one chooser
        QVERIFY(page.choosingFiles());
        QCOMPARE(chooser.count(), 1);
        page.fileChooserClosed();
        QVERIFY(!page.choosingFiles());
        QCOMPARE(rig.imports.items().size(), 0);

        // Two chosen files, two imports.
        page.chooseFile();
        page.filesChosen({rig.wav("first.wav"), rig.wav("second.wav")});
        QVERIFY(!page.choosingFiles());
        QTRY_COMPARE(rig.imports.items().size(), 2);
        QTRY_VERIFY(page.hasImports());
        // Sorted first, because the order in which the two imports are listed is not what is
        // tested here.
        QStringList names = rig.names();
        names.sort();
        QCOMPARE(names, (QStringList{"first.wav", "second.wav"}));

        // A drop takes every file it carries; only a drop without any file is refused.
        page.setDropTargeted(true);
        // The three URLs take three paths: the WAV file is imported, the web address is skipped
        // without an error, and the text file counts as a local file, so it is tried and fails
        // with a message.
        QVERIFY(page.drop({rig.wav("third.wav"), QUrl("https://example.com/talk.mp4"), rig.textFile("notes.txt")}));
        QVERIFY(!page.dropTargeted());
        QTRY_COMPARE(rig.imports.items().size(), 3);
        QTRY_VERIFY(page.showsImportError());
        QCOMPARE(page.importErrorMessage(), unsupportedText);
        page.dismissImportError();
        QVERIFY(!page.showsImportError());

        page.setDropTargeted(true);
        // Without a local file the drop is refused, yet the highlight of the page still has to go.
        QVERIFY(!page.drop({QUrl("https://example.com/talk.mp4")}));
        QVERIFY(!page.drop({}));
        QVERIFY(!page.dropTargeted());
        // Nothing is expected to happen, so there is no condition to wait for. The pause gives a
        // wrongly started import time to show up in the checks below.
        QTest::qWait(50);
        QCOMPARE(rig.imports.items().size(), 3);
        QVERIFY(!page.showsImportError());
    }

    // The menu's import command reaches the page shown at that moment.
    void openImportPanelRequest()
    {
        Rig rig;
        // The signal is delivered directly, so the chooser is open as soon as emit returns.
        emit rig.notifications.openImportPanel();
        QVERIFY(rig.page->choosingFiles());
        rig.page.reset();
        emit rig.notifications.openImportPanel();  // no page: nobody answers
        rig.openPage();
        // A request made while no page existed is not stored, so a page opened later starts with
        // its chooser closed.
        QVERIFY(!rig.page->choosingFiles());
    }

    // Failures wait for the user, also while another section is shown, and none is lost.
    void failuresOutliveThePageAndAreAllListed()
    {
        Rig rig;
        rig.page.reset();
        // Neither file exists. The .mkv still gets the message about its type, which shows that
        // the type is checked before the file is looked for.
        rig.session.importFiles({rig.folder.path() / "gone.mp4", rig.folder.path() / "talk.mkv"});
        QTRY_COMPARE(rig.session.failures().size(), 2);
        rig.openPage();
        QVERIFY(rig.page->showsImportError());
        const QStringList lines = rig.page->importErrorMessage().split('\n');
        // With more than one failure each line starts with the file's name. The checks use
        // contains() because the order of the failures is left open.
        QCOMPARE(lines.size(), 2);
        QVERIFY(lines.contains("gone.mp4: Source file is no longer available."));
        QVERIFY(lines.contains(QString::fromUtf8(
            "talk.mkv: \u2018.mkv\u2019 is not supported. Convert it to .mp4 first (e.g. `ffmpeg -i in.mkv -c:a aac -c:v "
            "copy out.mp4`).")));
        QSignalSpy alert(rig.page.get(), &ImportsViewModel::importErrorChanged);
        rig.page->dismissImportError();
        QVERIFY(!rig.page->showsImportError());
        // Both failures are cleared in one step, with one signal.
        QCOMPARE(alert.count(), 1);
        QVERIFY(rig.session.failures().isEmpty());
        QCOMPARE(rig.imports.items().size(), 0);
        // A failed import leaves nothing behind in the imports folder.
        QVERIFY(fs::is_empty(rig.storage.importsFolder()));
    }

    void rowsShowTheQueue()
    {
        Rig rig;
        const double march3 = 1'740'992'400;  // 2025-03-03 09:00 UTC
        const Uuid hour = rig.addImport("interview.mp4", march3, 3'600'000);
        // Seconds are cut off, not rounded: 61,500 ms shows as 1:01, and 59,999 ms below as 0:59.
        // The title is shown without its outer spaces, and a title of white space alone gives way
        // to the file name.
        const Uuid titled = rig.addImport("call.m4a", march3 + 60, 61'500, "  Customer call  ");
        const Uuid blank = rig.addImport("standup.mov", march3 + 120, 59'999, " \n ");
        QTRY_COMPARE(rig.page->rows()->rowCount(), 3);
        // Newest first: the import added with the latest time is row 0, and the hour-long one is
        // row 2.
        QCOMPARE(rig.names(), (QStringList{"standup.mov", "Customer call", "interview.mp4"}));
        QVERIFY2(rig.row(2).detail.startsWith(QString::fromUtf8("1:00:00 \u00b7 Mar 3, 2025")), qPrintable(rig.row(2).detail));
        QVERIFY(rig.row(1).detail.startsWith(QString::fromUtf8("1:01 \u00b7 ")));
        QVERIFY(rig.row(0).detail.startsWith(QString::fromUtf8("0:59 \u00b7 ")));
        for (int i = 0; i < 3; ++i)
            QCOMPARE(rig.row(i).badge, Badge::None);

        // Progress changes the row in place; the list itself stays.
        QSignalSpy resets(rig.page->rows(), &QAbstractItemModel::modelReset);
        QSignalSpy changes(rig.page->rows(), &QAbstractItemModel::dataChanged);
        // The queue runs one job at a time, so the second request stays queued until the first job
        // ends.
        rig.page->transcribe(hour, "auto", TranscriptionEngine::local);
        rig.page->transcribe(titled, "de", TranscriptionEngine::cloud);
        QCOMPARE(rig.row(1).badge, Badge::Queued);
        QTRY_COMPARE(rig.row(2).badge, Badge::Running);
        QTRY_VERIFY(rig.runOf(hour));
        // The percentage is rounded down, so 0.999 gives "99%" and only a full 1.0 gives "100%",
        // while the row's progress keeps the exact value.
        rig.runOf(hour)->report(TranscriptionStage::transcribing(0.999));
        QTRY_COMPARE(rig.row(2).percentText, "99%");
        QCOMPARE(rig.row(2).progress, 0.999);
        rig.runOf(hour)->report(TranscriptionStage::diarizing(1.0));
        QTRY_COMPARE(rig.row(2).percentText, "100%");
        // A progress that is not a number must show as 0%, not reach the text as it is.
        rig.runOf(hour)->report(TranscriptionStage::uploading(std::numeric_limits<double>::quiet_NaN()));
        QTRY_COMPARE(rig.row(2).percentText, "0%");
        // A reset would make the view rebuild all its rows on each step of progress.
        QCOMPARE(resets.count(), 0);
        QVERIFY(changes.count() >= 4);

        // A failure marks its own row and frees the queue, so the waiting job starts.
        rig.runOf(hour)->fail("Whisper model is not loaded yet.");
        QTRY_COMPARE(rig.row(2).badge, Badge::Failed);
        QTRY_COMPARE(rig.row(1).badge, Badge::Running);
        QCOMPARE(rig.row(0).badge, Badge::None);
        Q_UNUSED(blank);
    }

    // The sheet's request: a failure is cleared and the job queued again; a job of the import
    // that is queued or running stays as it is; a deleted import queues nothing.
    void transcribeRequests()
    {
        Rig rig;
        const Uuid first = rig.addImport("interview.mp4", 1'740'992'400, 90'000, "Interview");
        const Uuid second = rig.addImport("call.m4a", 1'740'992'500, 90'000);
        QTRY_COMPARE(rig.imports.items().size(), 2);

        rig.page->transcribe(first, "fr", TranscriptionEngine::local);
        QTRY_VERIFY(rig.runOf(first));
        const TranscriptionJob job = rig.runOf(first)->job;
        QCOMPARE(job.sourceURL, rig.item(first).originalURL);
        // The job carries the original file name, not the title "Interview".
        QCOMPARE(job.displayName, "interview.mp4");
        QCOMPARE(job.language, "fr");
        QVERIFY(!job.multichannel);
        QCOMPARE(job.engine, TranscriptionEngine::local);

        // The first job is still running, so this request is dropped, along with its other
        // language and engine.
        rig.page->transcribe(first, "de", TranscriptionEngine::cloud);
        QCOMPARE(rig.engine->runs.size(), std::size_t(1));
        rig.runOf(first)->fail("boom");
        // The error state has to arrive first, since a request made while the job still counts as
        // running would be ignored.
        QTRY_COMPARE(rig.queue.state(first)->kind, TranscriptionQueue::State::Kind::error);
        rig.page->transcribe(first, "de", TranscriptionEngine::cloud);
        QTRY_COMPARE(rig.engine->runs.size(), std::size_t(2));
        // The retry uses the engine of the new request, not that of the failed job.
        QCOMPARE(rig.engine->runs.back()->job.engine, TranscriptionEngine::cloud);

        // The sheet of an import deleted meanwhile shows it as it was, and queues nothing.
        rig.page->select(second.lowercase().c_str());
        // Deleted through the manager, not the page, so the sheet stays open on an import that is
        // no longer listed.
        rig.imports.deleteItem(rig.item(second));
        QTRY_COMPARE(rig.imports.items().size(), 1);
        QVERIFY(rig.page->detail());
        QCOMPARE(rig.page->detail()->titleText(), "call.m4a");
        QVERIFY(!rig.page->detail()->transcribeEnabled());
        rig.page->transcribe(second, "auto", TranscriptionEngine::local);
        // The queue's state is what tells here: the retry of the first import is still running, so
        // a job wrongly added for this one would wait and not appear among the runs.
        QVERIFY(!rig.queue.state(second));
        QCOMPARE(rig.engine->runs.size(), std::size_t(2));
    }

    void selectionAndSheet()
    {
        Rig rig;
        const Uuid one = rig.addImport("one.mp4", 1'740'992'400, 1000);
        const Uuid two = rig.addImport("two.mp4", 1'740'992'500, 1000);
        QTRY_COMPARE(rig.page->rows()->rowCount(), 2);
        const QString twoId = QString::fromStdString(two.lowercase());
        QSignalSpy sheet(rig.page.get(), &ImportsViewModel::detailChanged);
        rig.page->select(twoId);
        // A QPointer turns null when its object is deleted, which lets the test see the end of the
        // sheet without owning it.
        QPointer<ItemDetailViewModel> detail = rig.page->detail();
        QVERIFY(detail);
        QCOMPARE(detail->item().id, two);
        QCOMPARE(detail->player()->file(), rig.item(two).originalURL);
        QVERIFY(rig.row(0).selected);
        QVERIFY(!rig.row(1).selected);
        // The page lets go of the sheet at once, but the object is deleted only later, because
        // close() is still running on it.
        detail->close();
        QVERIFY(!rig.page->detail());
        QTRY_VERIFY(!detail);
        // One signal for opening and one for closing.
        QCOMPARE(sheet.count(), 2);
        QVERIFY(rig.row(0).selected);  // the row stays highlighted

        // Retitled while the sheet is open: the sheet shows the item as listed now.
        rig.page->select(twoId);
        rig.repository.setTitle(std::string("Renamed"), two);
        QTRY_COMPARE(rig.page->detail()->titleText(), "Renamed");

        rig.page->reveal(QString::fromStdString(one.lowercase()));
        QCOMPARE(rig.desktop.revealedFiles, std::vector<fs::path>{rig.item(one).originalURL});
        // An unknown id changes nothing: the sheet already open stays as it is.
        rig.page->select("not-listed");
        QCOMPARE(rig.page->detail()->item().id, two);
    }

    void deleteOneAndAll()
    {
        Rig rig;
        rig.page->filesChosen({rig.wav("a.wav"), rig.wav("b.wav"), rig.wav("c.wav")});
        QTRY_COMPARE(rig.imports.items().size(), 3);
        // Copies, since the list shrinks below while the paths and ids are still needed.
        const ImportedItem a = rig.imports.items().at(0);
        const ImportedItem b = rig.imports.items().at(1);
        const ImportedItem c = rig.imports.items().at(2);
        QVERIFY(fs::exists(a.originalURL));

        // One import, its running job cancelled first.
        rig.page->transcribe(a.id, "auto", TranscriptionEngine::local);
        QTRY_VERIFY(rig.runOf(a.id));
        rig.page->requestDelete(a.idText());
        QVERIFY(rig.page->confirmingDelete());
        QCOMPARE(rig.page->deleteOneMessage(), a.originalFilename);
        // Dismissing deletes nothing and forgets the pending import, so the question has to be
        // asked again before confirming.
        rig.page->dismissConfirmation();
        QCOMPARE(rig.imports.items().size(), 3);
        rig.page->requestDelete(a.idText());
        rig.page->confirmDelete();
        QVERIFY(!rig.page->confirmingDelete());
        QTRY_COMPARE(rig.imports.items().size(), 2);
        QVERIFY(!fs::exists(a.directoryURL));
        QTRY_VERIFY(!rig.queue.state(a.id));

        // All of them; their jobs, running and queued, go with them.
        rig.page->transcribe(b.id, "auto", TranscriptionEngine::local);
        rig.page->transcribe(c.id, "auto", TranscriptionEngine::local);
        // One of the two runs and the other waits; which one comes first does not matter.
        QTRY_VERIFY(rig.runOf(b.id) || rig.runOf(c.id));
        rig.page->requestDeleteAll();
        QVERIFY(rig.page->confirmingDeleteAll());
        QCOMPARE(rig.page->deleteAllMessage(), "2 item(s) will be permanently removed.");
        rig.page->confirmDeleteAll();
        QVERIFY(!rig.page->confirmingDeleteAll());
        QTRY_VERIFY(!rig.page->hasImports());
        QTRY_VERIFY(rig.queue.states().empty());
        QTest::qWait(50);
        // The two runs are that of the first import and that of one of the other two. The job
        // still waiting must never start, even though the cancelled run frees the queue, and the
        // pause before gives it time to do so wrongly.
        QCOMPARE(rig.engine->runs.size(), std::size_t(2));
        QVERIFY(fs::is_empty(rig.storage.importsFolder()));
    }
};

// The test class is declared in a .cpp file, so the code that moc generates for it has to be
// included here, after the class.
QTEST_MAIN(ImportsViewModelTest)
#include "ImportsViewModel_test.moc"
