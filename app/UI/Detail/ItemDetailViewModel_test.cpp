/*
 * Tests drive the detail sheet from the outside: each one builds its own Rig, acts through the
 * sheet's methods and the dialog, then reads the sheet's properties, the stored library and the
 * requests the fake service received. Stored transcripts and notes go in before open(), because
 * the sheet loads them when it is constructed; later changes of the library reach it through
 * relist(). QTRY macros wait for work that ends in the event loop, while a plain check right after
 * a call pins down what must already have changed when that call returns.
 */
#include <fstream>

#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include "Database/DatabaseManager.h"
#include "Database/MediaRepository.h"
#include "Files/Recording.h"
#include "Imports/ImportedItem.h"
#include "Platform/Formatters.h"
#include "Storage/StorageManager.h"
#include "Transcription/AnalysisService.h"
#include "Transcription/CloudTranscriber.h"
#include "Transcription/FakeFileTranscriber.h"
#include "Transcription/MeetingTranscriber.h"
#include "Transcription/TranscriptionQueue.h"
#include "Transcription/WhisperTranscriber.h"
#include "UI/Controls/FakeDesktopServices.h"
#include "UI/Detail/ItemDetailViewModel.h"
#include "testing/CloudTestAccount.h"
#include "testing/TaskWait.h"
#include "testing/TemporaryFolder.h"
#include "testing/WhisperTestModels.h"

using namespace vesk;
using namespace std::chrono_literals;
using testing::FakeReply;
using QueueKind = ItemDetailViewModel::QueueKind;
using AnalysisKind = ItemDetailViewModel::AnalysisKind;

namespace {

// Intervals of a few milliseconds let a cloud job end well inside the 10-second waits used by the
// tests.
const MeetingTranscriber::Timing quick{.pollInterval = 20ms, .tickInterval = 5ms, .failingLimit = 10s};

/// What the fake cloud hands back for a job: two speakers.
QJsonObject twoSpeakers(const char *first = "We ship on Friday.")
{
    // The raw string is cut in two and `first` goes in between without escaping, so it must not
    // contain a double quote: the JSON would no longer parse and object() would return an empty
    // object. The two paragraphs have different speakers and become two transcript rows.
    return QJsonDocument::fromJson(QByteArray(R"({"metadata":{"duration":9},"results":{"channels":[
        {"alternatives":[{"transcript":"","paragraphs":{"paragraphs":[
          {"sentences":[{"text":")") + first + R"(","start":0,"end":4}],"speaker":0,"start":0,"end":4},
          {"sentences":[{"text":"Agreed.","start":5,"end":6}],"speaker":1,"start":5,"end":6}]}}]}]}})")
        .object();
}

// A transcript of two segments with times in milliseconds. Only the first text varies, which is
// enough for a test to tell one transcript from another in a request body.
Transcript storedTranscript(std::string text)
{
    // The second segment starts at 65'000 ms so that its time reads 1:05 and covers minutes as
    // well as seconds. It carries no sentiment, unlike the first, so both forms of a copied line
    // occur.
    return {"nova-2", "en", 9000, fromSecondsSince1970(1.7e9), {{0, 4000, std::move(text), 0, "positive", {}},
                                                                {65'000, 66'000, "Agreed.", 1, {}, {}}}};
}

/// The detail sheet of one recording on real services: the library on disk, the queue with the
/// cloud engine (and a fake local one, whose stages the test sends), the notes service and the account against the fake cloud service on loopback,
/// and the local model manager with its models folder. The sheet's transcribe callback queues
/// the job as the recording page does.
struct Rig {
    // Members are built from top to bottom and destroyed in reverse, and the order matters. `hub`
    // needs the running service's address and writes the setting before `whisper` is built;
    // `detail` comes last so that the sheet goes before the services it holds by reference.
    testing::CloudTestAccount account;
    /// The fake cloud service is the model hub too.
    bool hub = (QSettings().setValue(AppSettings::whisperModelRepositoryURLKey, account.service.baseURL() + "/hub"),
                true);
    // Declared before the storage and the database, so it outlives everything that keeps files in
    // it.
    testing::TemporaryFolder folder;
    StorageManager storage{folder.path() / "Vesk"};
    DatabaseManager database{storage.databaseURL()};
    MediaRepository repository{database.dbQueue()};
    WhisperTranscriber whisper{account.settings, storage.root() / "whisper-models", {}};
    CloudTranscriber cloud{account.settings, *account.auth, account.network, QStringLiteral("9.9.9")};
    TranscriptionCoordinator coordinator;
    // Shared with the queue, so a test can reach the running job through `runs` and report stages
    // to it.
    std::shared_ptr<FakeFileTranscriber> localEngine = std::make_shared<FakeFileTranscriber>();
    TranscriptionQueue queue{std::make_shared<MeetingTranscriber>(cloud, repository, quick), localEngine, coordinator};
    AnalysisService analysis{account.settings, *account.auth, repository, account.network};
    FakeDesktopServices desktop;
    Recording recording;
    // What each confirmed dialog handed to the callback; it stays empty when a dialog is
    // cancelled.
    QList<std::pair<QString, TranscriptionEngine>> transcriptions;
    std::unique_ptr<ItemDetailViewModel> detail;

    // Puts one recording on disk and in the library but does not open the sheet, so that a test
    // can first store a transcript, notes or scripted replies.
    explicit Rig(std::optional<QString> title = std::nullopt)
    {
        recording.id = Uuid::random();
        recording.url = storage.recordingsFolder() / "Meeting-2025-03-03.m4a";
        // The temporary stream is destroyed at the end of the statement, so the bytes are written
        // and the file is closed before anything reads it.
        std::ofstream(recording.url) << "audio bytes";
        recording.date = fromSecondsSince1970(1'741'000'000);
        // Seconds, unlike the milliseconds of an import: 3725 = 3600 + 2 * 60 + 5, which the
        // caption shows as 1:02:05.
        recording.duration = 3725;
        recording.size = 2'400'000;
        recording.title = title;
        MediaItemRecord record;
        // The row and the in-memory recording have to share this id, since relist() and the
        // repository checks find the row by `recording.id`.
        record.id = recording.id.lowercase();
        record.kind = MediaKind::recording;
        record.createdAt = 1'741'000'000;
        // Without a title the column is left unset, not written as blank text; the renaming test
        // compares against exactly that.
        if (title)
            record.title = title->toStdString();
        record.audioRelPath = "recordings/Meeting-2025-03-03.m4a";
        repository.insertMediaItem(record);
    }

    testing::FakeCloudService &service() { return account.service; }

    void open()
    {
        // Takes `recording` as it stands now, including its hasTranscript flag, which a test sets
        // by hand when the title of the transcribe row matters. Calling open() again makes a new
        // sheet from the same library.
        detail = std::make_unique<ItemDetailViewModel>(
            ItemDetailViewModel::Services{repository, analysis, queue, whisper, *account.auth, desktop},
            DetailItem::of(recording), [this](const QString &language, TranscriptionEngine engine) {
                transcriptions.append({language, engine});
                // A failed job stays in the queue as an error entry, so that entry is cleared
                // before the item is queued again.
                queue.clearError(recording.id);
                queue.enqueue({recording.id, recording.url, recording.url.filename().string(), language.toStdString(),
                               false, engine});
            });
    }

    /// The page hands in the listed version after a change of the library.
    void relist()
    {
        // Title and transcript flag are read back from the database, so the sheet gets what was
        // really stored. setItem() reloads only for a version that differs from the one it has.
        const auto row = repository.mediaItem(recording.id);
        recording.title = row && row->title ? std::optional(QString::fromStdString(*row->title)) : std::nullopt;
        recording.hasTranscript = repository.hasTranscript(recording.id);
        detail->setItem(DetailItem::of(recording));
    }

    /// Through the dialog, as the user does.
    void transcribeInTheCloud(const QString &language = "auto")
    {
        // A QVERIFY that fails in here leaves this helper but not the calling test, which runs on
        // with the failure already recorded.
        detail->requestTranscribe();
        TranscribeDialogViewModel *dialog = detail->transcribeDialog();
        QVERIFY(dialog);
        dialog->selectCloud(true);
        // The language is looked up by its code because selectLanguage() takes a position in the
        // list. A code that is not listed would leave the dialog's preselected language in place
        // without failing.
        const QVariantList entries = dialog->languageEntries();
        for (int i = 0; i < entries.size(); ++i)
            if (entries[i].toMap().value("code").toString() == language)
                dialog->selectLanguage(i);
        dialog->confirm();
        // The dialog need not be gone when confirm() returns, so this waits for the sheet to drop
        // it; `dialog` must not be used after this point.
        QTRY_VERIFY(!detail->transcribeDialog());
    }

    // Counts requests as they arrive, answered or not. The test of a late answer depends on seeing
    // 1 while the reply is still held back.
    int notesRequests() { return int(service().requests("POST", "/v2/analyze").size()); }
};

} // namespace

Q_DECLARE_METATYPE(TranscriptionStage)
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(std::optional<std::string>)

class ItemDetailTest : public QObject {
    Q_OBJECT

private slots:
    // Dates and sizes are formatted by locale, and the expected texts, such as "Mar 3, 2025", are
    // American English whatever the machine is set to.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    // Runs before each test function and each of its data rows, so no setting is carried over. Rig
    // writes the model hub's address afterwards, inside the test body.
    void init() { QSettings().clear(); }

    void headerOfARecordingAndOfAnImport()
    {
        Rig rig;
        rig.open();
        ItemDetailViewModel &detail = *rig.detail;
        // 1'741'000'000 is 11:06:40 UTC on 3 March 2025, close enough to noon that the calendar
        // date is the same from UTC-11 to UTC+12.
        const QString date = QStringLiteral("Mar 3, 2025");
        QVERIFY2(detail.titleText().startsWith(date), qPrintable(detail.titleText()));
        // An untitled recording shows its placeholder as its title.
        QCOMPARE(detail.titlePlaceholder(), detail.titleText());
        QCOMPARE(detail.caption(), detail.titleText() + QString::fromUtf8(" \u00B7 1:02:05 \u00B7 2.4 MB"));
        QVERIFY(!detail.captionElidesInMiddle());
        QCOMPARE(detail.player()->file(), rig.recording.url);
        QVERIFY(!detail.player()->playing());
        QCOMPARE(detail.titleHelp(), "Double-click to rename");

        // This import is never stored or opened in a sheet; only the conversion by DetailItem::of
        // is checked.
        ImportedItem item;
        item.id = Uuid::random();
        item.originalFilename = "interview.mp4";
        item.originalURL = rig.storage.root() / "imports" / "X" / "original.mp4";
        item.importedAt = fromSecondsSince1970(1'741'000'000);
        item.durationMs = 61'000;
        item.title = QStringLiteral("  Interview  ");
        const DetailItem imported = DetailItem::of(item);
        QCOMPARE(imported.displayName, "Interview");
        // The placeholder stays the file name even though a title is set, while the title itself
        // is shown with its outer spaces removed.
        QCOMPARE(imported.titlePlaceholder, "interview.mp4");
        QVERIFY2(imported.caption.startsWith(QString::fromUtf8("interview.mp4 \u00B7 1:01 \u00B7 ") + date),
                 qPrintable(imported.caption));
        QCOMPARE(imported.file, item.originalURL);
        QCOMPARE(imported.transcribeDialogTitle(), "Transcribe import");
        item.hasTranscript = true;
        QCOMPARE(DetailItem::of(item).transcribeDialogTitle(), "Re-transcribe import");
    }

    void anItemWithoutTranscriptShowsOnlyTheTranscribeRow()
    {
        Rig rig;
        rig.open();
        ItemDetailViewModel &detail = *rig.detail;
        QVERIFY(!detail.hasLoadedTranscript());
        QCOMPARE(detail.queueKind(), QueueKind::None);
        QCOMPARE(detail.transcribeTitle(), QString::fromUtf8("Transcribe\u2026"));
        QCOMPARE(detail.analysisKind(), AnalysisKind::Idle);
        QVERIFY(!detail.showsCopyAll());
        QCOMPARE(detail.transcript()->count(), 0);
        detail.generateNotes(); // nothing to summarise
        QCOMPARE(detail.analysisKind(), AnalysisKind::Idle);
        QCOMPARE(rig.notesRequests(), 0);
    }

    void storedTranscriptAndNotesAreShownAndCopied()
    {
        Rig rig;
        rig.repository.saveTranscript(storedTranscript("Hello"), rig.recording.id);
        rig.repository.saveAnalysis({}, "## Notes\n- one", std::nullopt, std::nullopt, rig.recording.id);
        // This flag decides between "Transcribe…" and "Re-transcribe…". Loading does not depend on
        // it: other tests leave it unset and the sheet still finds the stored transcript.
        rig.recording.hasTranscript = true;
        rig.open();
        ItemDetailViewModel &detail = *rig.detail;
        QVERIFY(detail.hasLoadedTranscript());
        QCOMPARE(detail.transcribeTitle(), QString::fromUtf8("Re-transcribe\u2026"));
        QCOMPARE(detail.transcript()->count(), 2);
        QCOMPARE(detail.analysisKind(), AnalysisKind::Done);
        QCOMPARE(detail.summaryMarkdown(), "## Notes\n- one");
        QVERIFY(detail.showsCopyAll());
        detail.copyAll();
        // Notes come first, then the heading and one line for each segment. Speaker 0 is written
        // as "Speaker 1", 65'000 ms as [1:05], and the sentiment stands between the name and the
        // text only where the segment has one.
        QCOMPARE(rig.desktop.copiedTexts,
                 std::vector<QString>{"## Notes\n- one\n\n## Transcript\n\n[0:00]\tSpeaker 1  positive  Hello\n"
                                      "[1:05]\tSpeaker 2  Agreed."});
        detail.transcript()->copyTimestamp(1);
        QCOMPARE(rig.desktop.copiedTexts.back(), "[1:05]");
    }

    void emptyNotesCountAsDone()
    {
        Rig rig;
        rig.repository.saveTranscript(storedTranscript("Hello"), rig.recording.id);
        rig.repository.saveAnalysis({}, "", std::nullopt, std::nullopt, rig.recording.id);
        rig.open();
        // Stored notes make the state Done by being there, whatever their length; with none stored
        // it would be Idle.
        QCOMPARE(rig.detail->analysisKind(), AnalysisKind::Done);
        QCOMPARE(rig.detail->summaryMarkdown(), "");
        QVERIFY(rig.detail->showsCopyAll());
    }

    void renaming_data()
    {
        QTest::addColumn<std::optional<QString>>("title");
        QTest::addColumn<QString>("draft");
        QTest::addColumn<std::optional<std::string>>("stored");
        QTest::newRow("unchanged") << std::optional<QString>("Standup") << "Standup"
                                   << std::optional<std::string>("Standup");
        QTest::newRow("renamed, trimmed") << std::optional<QString>("Standup") << "  Retro \n"
                                          << std::optional<std::string>("Retro");
        // A draft of nothing but spaces removes the title, so the item falls back to its
        // placeholder.
        QTest::newRow("blank clears") << std::optional<QString>("Standup") << "   "
                                      << std::optional<std::string>();
        QTest::newRow("untitled named") << std::optional<QString>() << "Planning"
                                        << std::optional<std::string>("Planning");
    }
    void renaming()
    {
        QFETCH(std::optional<QString>, title);
        QFETCH(QString, draft);
        QFETCH(std::optional<std::string>, stored);
        Rig rig(title);
        rig.open();
        ItemDetailViewModel &detail = *rig.detail;
        detail.startRenaming();
        QVERIFY(detail.editingTitle());
        // An untitled item starts with an empty draft although the sheet shows a date as its
        // title, so that shown date is not offered as text to store.
        QCOMPARE(detail.titleDraft(), title.value_or(QString()));
        detail.setTitleDraft(draft);
        detail.commitTitle();
        QVERIFY(!detail.editingTitle());
        // Checked without waiting: commitTitle() has written to the database by the time it
        // returns.
        QCOMPARE(rig.repository.mediaItem(rig.recording.id)->title, stored);
        rig.relist();
        // The new title comes back to the sheet by way of the page's list, as relist() imitates.
        QCOMPARE(detail.titleText(), DetailItem::of(rig.recording).displayName);
        // The draft now equals the stored title, so the typed "  Retro \n" has become "Retro".
        QCOMPARE(detail.titleDraft(), QString::fromStdString(stored.value_or("")));
    }

    // The road of one transcription from the sheet: the dialog, the queue's stages, the
    // transcript, and notes asked for by themselves.
    void aJobThatEndsWhileTheSheetIsOpenBringsTranscriptAndNotes()
    {
        Rig rig;
        rig.service().setJobResult(twoSpeakers(), 3);
        rig.open();
        ItemDetailViewModel &detail = *rig.detail;
        // Attached before the job is queued, or the signal for the new entry could be missed.
        QSignalSpy queue(&detail, &ItemDetailViewModel::queueChanged);
        rig.transcribeInTheCloud("de");
        QCOMPARE(rig.transcriptions, (QList<std::pair<QString, TranscriptionEngine>>{{"de", TranscriptionEngine::cloud}}));
        QCOMPARE(detail.selectedLanguage(), "de");
        QVERIFY(queue.count() >= 1);
        QTRY_COMPARE(detail.queueKind(), QueueKind::Running);
        QVERIFY(!detail.stageText().isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(detail.queueKind(), QueueKind::None, 10000);
        // No wait here: once the sheet reports an empty queue, it must already have loaded the new
        // transcript.
        QVERIFY(detail.hasLoadedTranscript());
        QCOMPARE(detail.transcript()->count(), 2);
        // Notes were asked for at once; the fake service may already have answered by the
        // time the poll above saw the queue empty.
        QVERIFY(detail.analysisKind() == AnalysisKind::Generating || detail.analysisKind() == AnalysisKind::Done);
        QTRY_COMPARE_WITH_TIMEOUT(detail.analysisKind(), AnalysisKind::Done, 10000);
        // One finished job leads to exactly one request for notes.
        QCOMPARE(rig.notesRequests(), 1);
        QVERIFY(detail.summaryMarkdown().contains("Notes from the fake cloud."));
        QCOMPARE(detail.summaryMarkdown(), QString::fromStdString(*rig.repository.loadAnalysisMarkdown(rig.recording.id)));
        // The notes titled the untitled recording; the page hands that in.
        rig.relist();
        // The title changed in the database, and the sheet shows it after the page has handed in
        // the new version of the item.
        QCOMPARE(detail.titleText(), "Fake meeting");
        QCOMPARE(detail.transcribeTitle(), QString::fromUtf8("Re-transcribe\u2026"));
        // Handing in the changed item reloads the sheet, and the stored notes bring it back to
        // Done.
        QCOMPARE(detail.analysisKind(), AnalysisKind::Done);
    }

    void stagesAsTheRowShowsThem_data()
    {
        QTest::addColumn<TranscriptionStage>("stage");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("percent");
        QTest::newRow("uploading") << TranscriptionStage::uploading(0) << "Uploading\u2026" << "0%";
        QTest::newRow("transcribing") << TranscriptionStage::transcribing(0.5) << "Transcribing\u2026" << "50%";
        // 0.999 gives "99%" because the percentage is cut off, not rounded; 100% appears only when
        // the stage is complete.
        QTest::newRow("speaker model") << TranscriptionStage::preparingDiarization(0.999)
                                       << "Downloading speaker model\u2026" << "99%";
        QTest::newRow("speakers") << TranscriptionStage::diarizing(1) << "Identifying speakers\u2026" << "100%";
    }
    void stagesAsTheRowShowsThem()
    {
        QFETCH(TranscriptionStage, stage);
        QFETCH(QString, text);
        QFETCH(QString, percent);
        Rig rig;
        rig.open();
        ItemDetailViewModel &detail = *rig.detail;
        // Queued directly, past the dialog: the sheet follows the entry of its item no matter who
        // queued it. The local engine is used because its stages come only from the test.
        rig.queue.enqueue({rig.recording.id, rig.recording.url, "Meeting.m4a", "auto", false, TranscriptionEngine::local});
        // The run must exist before front() is used on the list below.
        QTRY_COMPARE(rig.localEngine->runs.size(), size_t(1));
        rig.localEngine->runs.front()->report(stage);
        // Waits for the stage to reach the sheet; the percentage and the progress below can then
        // be read without waiting.
        QTRY_COMPARE(detail.stageText(), QString::fromUtf8(text.toUtf8()));
        QCOMPARE(detail.queueKind(), QueueKind::Running);
        QCOMPARE(detail.percentText(), percent);
        // The bar gets the exact fraction; only the text is cut to whole percent.
        QCOMPARE(detail.progress(), stage.progress);
        QCOMPARE(detail.cancelHelp(), "Cancel");
        detail.cancelJob();
        QTRY_COMPARE(detail.queueKind(), QueueKind::None);
    }

    // Mended: a job that is cancelled or fails leaves the stored notes alone.
    void noNotesAfterACancelledOrFailedJob_data()
    {
        QTest::addColumn<QString>("ending");
        QTest::newRow("cancelled while queued") << "queued";
        QTest::newRow("cancelled while running") << "running";
        QTest::newRow("failed") << "failed";
    }
    void noNotesAfterACancelledOrFailedJob()
    {
        QFETCH(QString, ending);
        Rig rig;
        // The earlier transcript and notes are what has to survive the job, whichever way it ends.
        rig.repository.saveTranscript(storedTranscript("Earlier"), rig.recording.id);
        rig.repository.saveAnalysis({}, "## Earlier notes", std::nullopt, std::nullopt, rig.recording.id);
        rig.recording.hasTranscript = true;
        // The two cancelled cases need a job that is still unfinished when cancelJob() is called,
        // so only the failing case is set up to end by itself.
        if (ending == "failed")
            rig.service().setJobFailure("audio unreadable");
        else
            rig.service().setJobResult(twoSpeakers(), 1'000'000);
        rig.open();
        ItemDetailViewModel &detail = *rig.detail;
        if (ending == "queued") {
            // Another item's job holds the queue.
            const Uuid other = Uuid::random();
            // Jobs of both engines share one queue, so a local job that the test never finishes
            // keeps the cloud job waiting.
            rig.queue.enqueue({other, rig.recording.url, "other.m4a", "auto", false, TranscriptionEngine::local});
            QTRY_COMPARE(rig.localEngine->runs.size(), size_t(1));
            rig.transcribeInTheCloud();
            QCOMPARE(detail.queueKind(), QueueKind::Queued);
            QCOMPARE(detail.queuedText(), QString::fromUtf8("Queued\u2026"));
            // The finished notes are still there, but "Copy All" is hidden while a job waits.
            QVERIFY(!detail.showsCopyAll());
            detail.cancelJob();
            // A job that is only waiting leaves the queue at once; nothing has to be stopped
            // first.
            QCOMPARE(detail.queueKind(), QueueKind::None);
            rig.queue.cancel(other);
            QTRY_VERIFY(rig.queue.states().empty());
        } else if (ending == "running") {
            rig.transcribeInTheCloud();
            QTRY_COMPARE(detail.queueKind(), QueueKind::Running);
            // Waits until the job has reached the service, so that the cancel meets a cloud job
            // that really exists.
            QTRY_VERIFY(!rig.service().jobs().isEmpty());
            detail.cancelJob();
            QCOMPARE(detail.queueKind(), QueueKind::Running); // until the engine has stopped
            QTRY_COMPARE_WITH_TIMEOUT(detail.queueKind(), QueueKind::None, 10000);
        } else {
            rig.transcribeInTheCloud();
            QTRY_COMPARE_WITH_TIMEOUT(detail.queueKind(), QueueKind::Failed, 10000);
            QVERIFY(detail.queueErrorText().contains("audio unreadable"));
            // After a failure the earlier notes can be copied again.
            QVERIFY(detail.showsCopyAll());
        }
        // Requests are sent asynchronously, so a zero count taken at once would prove little; the
        // pause gives an unwanted request time to arrive.
        QTest::qWait(100);
        QCOMPARE(rig.notesRequests(), 0);
        QCOMPARE(detail.analysisKind(), AnalysisKind::Done);
        QCOMPARE(detail.summaryMarkdown(), "## Earlier notes");
    }

    void aFailedJobCanBeQueuedAgain()
    {
        Rig rig;
        rig.service().setJobFailure("audio unreadable");
        rig.open();
        rig.transcribeInTheCloud();
        QTRY_COMPARE_WITH_TIMEOUT(rig.detail->queueKind(), QueueKind::Failed, 10000);
        rig.service().setJobResult(twoSpeakers());
        rig.transcribeInTheCloud();
        // This item had no notes before, so Done can only come from the second job.
        QTRY_COMPARE_WITH_TIMEOUT(rig.detail->analysisKind(), AnalysisKind::Done, 10000);
        QCOMPARE(rig.detail->queueKind(), QueueKind::None);
        // The failed first job asked for no notes, which leaves the one request of the second.
        QCOMPARE(rig.notesRequests(), 1);
    }

    void notesThatFailShowTheReasonAndRetry()
    {
        Rig rig;
        rig.repository.saveTranscript(storedTranscript("Hello"), rig.recording.id);
        rig.open();
        ItemDetailViewModel &detail = *rig.detail;
        QCOMPARE(detail.analysisKind(), AnalysisKind::Idle);
        // The scripted reply serves one request; the retry below gets the service's usual answer.
        rig.service().script("POST", "/v2/analyze", FakeReply::text(500, "database down"));
        detail.generateNotes();
        QTRY_COMPARE(detail.analysisKind(), AnalysisKind::Error);
        QCOMPARE(detail.analysisError(), "Server error 500: database down");
        QVERIFY(!detail.showsCopyAll());
        detail.generateNotes(); // "Retry"
        // The state changes inside generateNotes(), before any answer, and the earlier error gives
        // way to it.
        QCOMPARE(detail.analysisKind(), AnalysisKind::Generating);
        QTRY_COMPARE(detail.analysisKind(), AnalysisKind::Done);
        QVERIFY(detail.showsCopyAll());

        // Signing out once notes exist shows that a failed request replaces Done with the reason.
        rig.account.signOut();
        detail.generateNotes();
        QTRY_COMPARE(detail.analysisKind(), AnalysisKind::Error);
        QCOMPARE(detail.analysisError(), "Sign in to generate notes");
    }

    // Mended: a request made while one runs goes after it, so the older answer can neither be
    // shown over the newer one nor stored over it.
    void aLateAnswerNeverReplacesANewerOne()
    {
        Rig rig;
        rig.repository.saveTranscript(storedTranscript("First take"), rig.recording.id);
        rig.open();
        ItemDetailViewModel &detail = *rig.detail;
        // The 400 ms delay keeps the first request open while the second is made. Its text differs
        // from the service's usual answer, so the final checks can tell which of the two won.
        rig.service().script("POST", "/v2/analyze",
                             FakeReply{200, R"({"title":"Old","body":"Notes of the first take."})",
                                       "application/json", 400ms});
        detail.generateNotes();
        QCOMPARE(detail.analysisKind(), AnalysisKind::Generating);
        // The first request has to have left with the first transcript before the second one is
        // stored.
        QTRY_COMPARE(rig.notesRequests(), 1);

        // A second transcript arrives meanwhile and the page hands in the changed item.
        rig.repository.saveTranscript(storedTranscript("Second take"), rig.recording.id);
        // The transcript flag goes from false to true here, which makes the item differ, so the
        // sheet reloads and holds the second transcript.
        rig.relist();
        QCOMPARE(detail.analysisKind(), AnalysisKind::Generating); // no second "Create summary"
        detail.generateNotes();
        // The new request is held back behind the running one and has not reached the service.
        QCOMPARE(rig.notesRequests(), 1);

        // Done must not show between the two answers: the sheet stays at Generating while a
        // request is waiting, otherwise this wait could end with a count of 1.
        QTRY_COMPARE_WITH_TIMEOUT(detail.analysisKind(), AnalysisKind::Done, 10000);
        QCOMPARE(rig.notesRequests(), 2);
        QVERIFY(rig.service().requests("POST", "/v2/analyze").last().body.contains("Second take"));
        QVERIFY2(detail.summaryMarkdown().contains("Notes from the fake cloud."), qPrintable(detail.summaryMarkdown()));
        // The database must hold the newer notes too, not just the sheet.
        QCOMPARE(QString::fromStdString(*rig.repository.loadAnalysisMarkdown(rig.recording.id)), detail.summaryMarkdown());
    }

    void aRequestOutlivesTheSheet()
    {
        Rig rig;
        rig.repository.saveTranscript(storedTranscript("Hello"), rig.recording.id);
        rig.open();
        rig.detail->generateNotes();
        // Destroys the sheet while its request is under way. The request refers to the sheet
        // through a QPointer, which becomes null, and the services it still needs belong to the
        // rig.
        rig.detail.reset();
        // With no sheet left to watch, the stored notes are the only sign that the request has
        // ended.
        QTRY_VERIFY_WITH_TIMEOUT(rig.repository.loadAnalysisMarkdown(rig.recording.id).has_value(), 10000);
        rig.open();
        QCOMPARE(rig.detail->analysisKind(), AnalysisKind::Done);
    }

    // The dialog as the sheet makes it: its title, the language kept between openings, the
    // engine chosen afresh, and availability that follows a model download and the account.
    void theTranscribeDialog()
    {
        Rig rig;
        rig.account.signOut();
        rig.open();
        ItemDetailViewModel &detail = *rig.detail;
        detail.requestTranscribe();
        TranscribeDialogViewModel *dialog = detail.transcribeDialog();
        QVERIFY(dialog);
        QCOMPARE(dialog->title(), "Transcribe recording");
        // With neither an account nor a local model the dialog starts on the cloud, and confirming
        // stays disabled.
        QVERIFY(dialog->cloudSelected());
        QCOMPARE(dialog->methodCaption(), "Sign in to transcribe in the cloud");
        QCOMPARE(dialog->cloudRemainingText(), ""); // no balance fetched
        QVERIFY(!dialog->confirmEnabled());
        // The choice reaches the sheet at once, before any confirmation, which is why it survives
        // the cancel further down.
        dialog->selectLanguage(3);
        const QString chosen = detail.selectedLanguage();
        QVERIFY(chosen != "auto");
        dialog->selectCloud(false);
        QCOMPARE(dialog->methodCaption(), "Download a Whisper model in the Models tab");

        // The selected model's download finishes while the dialog is open.
        QByteArray model;
        {
            // The file's bytes become the body of the fake download, so the model manager receives
            // a model file and not arbitrary text.
            testing::writeEmptyWhisperModel(rig.folder.path() / "empty.bin");
            QFile file(QString::fromStdString((rig.folder.path() / "empty.bin").string()));
            QVERIFY(file.open(QIODevice::ReadOnly));
            model = file.readAll();
        }
        rig.service().script("GET", "/hub/resolve/main/ggml-small.bin", FakeReply{200, model, "application/octet-stream"});
        // Being ready to transcribe locally depends on the selected model, so the one being
        // downloaded has to be the selected one.
        rig.whisper.setSelectedModelID("ggml-small");
        testing::waitForTask(rig.whisper.download("ggml-small"));
        QVERIFY(rig.whisper.isDownloaded("ggml-small"));
        // The dialog that is already open follows the download by itself, without being reopened.
        QVERIFY(dialog->confirmEnabled());
        QVERIFY(!dialog->cloudSelected());

        dialog->cancel();
        QTRY_VERIFY(!detail.transcribeDialog());
        QVERIFY(rig.transcriptions.isEmpty());

        // Signed in, with a balance: the next opening starts with "Local" and the kept language.
        rig.account.service.setAccountStatus("ada@example.com",
                                             QJsonDocument::fromJson(R"({"limits":{"file":{"limitSeconds":3600,
                                                 "usedSeconds":3510,"remainingSeconds":90}}})").object());
        testing::waitForTask(rig.account.auth->signIn("ada@example.com", "correct horse", rig.service().baseURL()));
        detail.requestTranscribe();
        // The earlier pointer belonged to the closed dialog, so it is fetched again.
        dialog = detail.transcribeDialog();
        QVERIFY(!dialog->cloudSelected());
        QCOMPARE(dialog->languageEntries().at(dialog->languageIndex()).toMap().value("code").toString(), chosen);
        // The balance arrives while the dialog is open and shows up there: 90 seconds remaining is
        // 1.5 minutes and reads as "2 min left", not 1.
        testing::waitForTask(rig.account.auth->refreshAccount(rig.service().baseURL()));
        QCOMPARE(dialog->cloudRemainingText(), "2 min left");
        dialog->confirm();
        // Checked straight away: the callback runs inside confirm().
        QCOMPARE(rig.transcriptions.size(), 1);
        QCOMPARE(rig.transcriptions.first().first, chosen);
        QCOMPARE(rig.transcriptions.first().second, TranscriptionEngine::local);
    }

    // Mended: the sheet of an item deleted elsewhere keeps showing it but queues nothing.
    void aDeletedItemCannotBeQueued()
    {
        Rig rig;
        rig.open();
        ItemDetailViewModel &detail = *rig.detail;
        // Opened before the removal, to show that losing the item also closes a dialog already on
        // screen.
        detail.requestTranscribe();
        QVERIFY(detail.transcribeDialog());
        detail.itemRemoved();
        QVERIFY(!detail.transcribeEnabled());
        QCOMPARE(detail.removedText(), "This recording has been deleted.");
        QTRY_VERIFY(!detail.transcribeDialog());
        // Asking again after the removal is ignored and makes no dialog.
        detail.requestTranscribe();
        QVERIFY(!detail.transcribeDialog());
        QVERIFY(rig.transcriptions.isEmpty());
        QVERIFY(rig.queue.states().empty());
    }
};

// The test class is declared in a .cpp file, so the meta-object code generated for it has to be
// included here, after the class.
QTEST_MAIN(ItemDetailTest)
#include "ItemDetailViewModel_test.moc"
