// The detail sheet of a recording and its transcription dialog, rendered under Xvfb on real
// services (library on disk, queue, notes against the fake cloud service, local model manager)
// with the fake local engine, whose stages the test sends. Each state is checked through the
// accessibility tree and saved as screenshots/detail-<state>.png in the test's build folder.
#include <fstream>

#include <QAccessible>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSettings>
#include <QTest>

#include "Database/DatabaseManager.h"
#include "Database/MediaRepository.h"
#include "Files/Recording.h"
#include "Storage/StorageManager.h"
#include "Transcription/AnalysisService.h"
#include "Transcription/FakeFileTranscriber.h"
#include "Transcription/TranscriptionQueue.h"
#include "Transcription/WhisperTranscriber.h"
#include "UI/Controls/FakeDesktopServices.h"
#include "UI/Detail/ItemDetailViewModel.h"
#include "UI/Detail/TranscribeDialogViewModel.h"
#include "testing/AccessibleTree.h"
#include "testing/MarkupBait.h"
#include "testing/CloudTestAccount.h"
#include "testing/Screenshot.h"
#include "testing/TaskWait.h"
#include "testing/TemporaryFolder.h"
#include "testing/WhisperTestModels.h"

using namespace vesk;
using testing::findAccessible;
using testing::press;
using QueueKind = ItemDetailViewModel::QueueKind;
using AnalysisKind = ItemDetailViewModel::AnalysisKind;

namespace {

/// A long meeting of three speakers.
Transcript longMeeting(int segments)
{
    // Segment i speaks line i % 5, so each line returns every fifth segment. The last line alone
    // contains "speaker model", which the search step counts on.
    static const char *lines[] = {
        "Let's go through the release checklist before Friday.",
        ("The migration ran on staging last night without errors, but the import of the older library took "
         "longer than we hoped, close to four minutes on the big test set."),
        "Can we show progress while it runs?",
        "Yes, that is already in the branch.",
        "Then I'd like the notes to mention the open question about the speaker model download.",
    };
    static const char *moods[] = {"positive", "neutral", "negative"};
    // Each segment takes up 7000 ms, so the length follows from the count: 5000 segments make
    // 35,000,000 ms, which is 9:43:20.
    Transcript transcript{"nova-2", "en", std::int64_t(segments) * 7000, fromSecondsSince1970(1.741e9), {}};
    for (int i = 0; i < segments; ++i) {
        const std::int64_t start = std::int64_t(i) * 7000;
        transcript.segments.push_back({start, start + 6500, lines[i % 5], i % 3,
                                       i % 4 == 0 ? std::optional<std::string>(moods[i % 3]) : std::nullopt, {}});
    }
    return transcript;
}

// The services of one test, the view model on top of them and the QML engine that shows it.
// Members are built in declaration order and destroyed in reverse, so each service must stand
// below the ones it takes, and the engine goes before the view model it displays. The view model's
// callback captures this, so a Rig must stay where it was built.
struct Rig {
    testing::CloudTestAccount account;
    testing::TemporaryFolder folder;
    StorageManager storage{folder.path() / "Vesk"};
    DatabaseManager database{storage.databaseURL()};
    MediaRepository repository{database.dbQueue()};
    WhisperTranscriber whisper{account.settings, storage.root() / "whisper-models", {}};
    std::shared_ptr<FakeFileTranscriber> engine = std::make_shared<FakeFileTranscriber>();
    TranscriptionCoordinator coordinator;
    // The same fake is passed for both engines, so a job lands in the one list of runs whichever
    // engine the dialog picked.
    TranscriptionQueue queue{engine, engine, coordinator};
    AnalysisService analysis{account.settings, *account.auth, repository, account.network};
    FakeDesktopServices desktop;
    Recording recording;
    std::unique_ptr<ItemDetailViewModel> detail;
    QQmlApplicationEngine qml;
    QList<QQmlError> warnings;

    // Puts one recording into the library in three matching places: the file on disk, the
    // Recording as a list would hold it, and the database row. All share one id, by which
    // transcripts, notes and queue entries are found later.
    explicit Rig(QString title = QStringLiteral("Release planning with the platform, design and customer success teams"))
    {
        recording.id = Uuid::random();
        recording.url = storage.recordingsFolder() / "Meeting-2025-03-03.m4a";
        // The temporary stream closes at the end of the statement, so the bytes are on disk before
        // anything opens the file. They are no real audio; the fake engine's outcomes come from
        // the test.
        std::ofstream(recording.url) << "audio bytes";
        recording.date = fromSecondsSince1970(1'741'000'000);
        // 35,000 seconds are 9:43:20, the length of longMeeting(5000).
        recording.duration = 35'000;
        recording.size = 41'000'000;
        recording.title = title;
        MediaItemRecord record;
        record.id = recording.id.lowercase();
        record.kind = MediaKind::recording;
        record.createdAt = 1'741'000'000;
        record.title = recording.title->toStdString();
        record.audioRelPath = "recordings/Meeting-2025-03-03.m4a";
        repository.insertMediaItem(record);
        // The callback stands in for the page: it clears the failed entry of an earlier run and
        // then enqueues the recording with the language and engine chosen in the dialog.
        detail = std::make_unique<ItemDetailViewModel>(
            ItemDetailViewModel::Services{repository, analysis, queue, whisper, *account.auth, desktop},
            DetailItem::of(recording), [this](const QString &language, TranscriptionEngine engine) {
                queue.clearError(recording.id);
                queue.enqueue({recording.id, recording.url, "Meeting.m4a", language.toStdString(), false, engine});
            });
    }

    // Shows the sheet in a window of its own and returns that window, or null when the QML does
    // not load. The warnings are connected first so that those raised during loading are collected
    // too.
    QQuickWindow *load()
    {
        QObject::connect(&qml, &QQmlEngine::warnings, [this](const QList<QQmlError> &list) { warnings += list; });
        qml.addImportPath(QStringLiteral("qrc:/"));
        // The root declares detail as a required property, so it has to be set before loadData
        // creates the object.
        qml.setInitialProperties({{"detail", QVariant::fromValue(detail.get())}});
        qml.loadData(R"(
            import QtQuick
            import QtQuick.Controls
            import Vesk
            ApplicationWindow {
                required property ItemDetailViewModel detail
                width: 720
                height: 560
                visible: true
                ItemDetailView { anchors.fill: parent; model: detail }
            })");
        return qml.rootObjects().isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(qml.rootObjects().first());
    }

    // Hands the view model a fresh list entry, as the page does when the library changes. What a
    // test writes to the repository shows up after this call if the entry differs from the last
    // one: the first saved transcript turns hasTranscript true, and setItem then reloads
    // transcript and notes.
    void relist()
    {
        recording.hasTranscript = repository.hasTranscript(recording.id);
        detail->setItem(DetailItem::of(recording));
    }

    // Makes the selected local model present or absent by its file in the folder the transcriber
    // was given. Both directions may be repeated: existing folders are accepted, and removing a
    // file that is not there is no error.
    void setLocalModel(bool present)
    {
        const auto file = storage.root() / "whisper-models" / (whisper.selectedModelID().toStdString() + ".bin");
        if (present) {
            std::filesystem::create_directories(file.parent_path());
            testing::writeEmptyWhisperModel(file);
        } else {
            std::filesystem::remove(file);
        }
    }
};

} // namespace

// Each private slot is a test with its own Rig, so nothing carries over from one to the next.
// Queue, cloud calls and QML all move on through the event loop, which is why most checks after an
// action are QTRY ones that keep it running until the state is reached.
class DetailScreensTest : public QObject {
    Q_OBJECT

private slots:
    // A failure here skips all the tests. The fixed locale keeps dates and numbers in the texts
    // and screenshots the same on every machine, and the lookups by role and name need an active
    // accessibility tree.
    void initTestCase()
    {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        QVERIFY(QDir().mkpath(QStringLiteral("screenshots")));
        QTRY_VERIFY(QAccessible::isActive());
    }

    // Walks one sheet through its states in a row. The steps build on each other: the queue, the
    // account and the stored transcript are left as the next step needs them.
    void everyStateOfTheSheet()
    {
        Rig rig;
        QQuickWindow *window = rig.load();
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QAccessibleInterface *root = QAccessible::queryAccessibleInterface(window);
        ItemDetailViewModel &detail = *rig.detail;
        // The ellipsis tells the sheet's button, which opens the dialog, from the dialog's own
        // "Transcribe" button, which confirms it.
        const QString transcribe = QString::fromUtf8("Transcribe\u2026");
        QTRY_VERIFY(findAccessible(root, transcribe, QAccessible::Button));
        QVERIFY(findAccessible(root, "Close", QAccessible::Button));
        QVERIFY(findAccessible(root, "Play", QAccessible::Button));
        shoot(window, "new");

        // The dialog in each of its availability cases, with 90 minutes of cloud time left.
        rig.account.service.setAccountStatus(
            "ada@example.com",
            QJsonDocument::fromJson(R"({"limits":{"file":{"limitSeconds":36000,"usedSeconds":30600,"remainingSeconds":5400}}})")
                .object());
        // Makes the account take over the status just set on the fake service: 36000 seconds of
        // limit less 30600 used leave 5400, which is 90 minutes.
        testing::waitForTask(rig.account.auth->refreshAccount(rig.account.service.baseURL()));
        struct Case {
            const char *name;
            bool local;
            bool signedIn;
        };
        // Each round starts signed in and sets the local model itself, so the rounds do not depend
        // on each other's leftovers.
        for (const Case &availability : {Case{"dialog-both", true, true}, Case{"dialog-local-only", true, false},
                                         Case{"dialog-cloud-only", false, true}, Case{"dialog-neither", false, false}}) {
            // Model and sign-in are settled before the dialog opens, because requestTranscribe
            // reads the choices at that moment.
            rig.setLocalModel(availability.local);
            if (!availability.signedIn)
                rig.account.signOut();
            QVERIFY(press(findAccessible(root, transcribe, QAccessible::Button)));
            QTRY_VERIFY(detail.transcribeDialog());
            QTRY_VERIFY(findAccessible(root, "Cancel", QAccessible::Button));
            QVERIFY(findAccessible(root, "Language", QAccessible::ComboBox));
            // The segments are checkable buttons.
            QVERIFY(findAccessible(root, "Local", QAccessible::CheckBox));
            QVERIFY(findAccessible(root, "Cloud", QAccessible::CheckBox));
            // One usable engine is enough to confirm; with neither, the dialog still opens but its
            // button is off.
            QCOMPARE(detail.transcribeDialog()->confirmEnabled(), availability.local || availability.signedIn);
            shoot(window, availability.name);
            QVERIFY(press(findAccessible(root, "Cancel", QAccessible::Button)));
            // The dialog has to be gone before the next round, since requestTranscribe does
            // nothing while one is open.
            QTRY_VERIFY(!detail.transcribeDialog());
            if (!availability.signedIn)
                testing::waitForTask(rig.account.auth->signIn("ada@example.com", "correct horse",
                                                              rig.account.service.baseURL()));
        }

        // Queued behind another item's job, then running.
        const Uuid other = Uuid::random();
        // The other job takes the engine first, so the recording's own job has to wait and the
        // queued state lasts long enough to be checked.
        rig.queue.enqueue({other, rig.recording.url, "Other.m4a", "auto", false, TranscriptionEngine::local});
        QTRY_COMPARE(rig.engine->runs.size(), size_t(1));
        // The last round of the loop removed the model. It is put back so that the local engine
        // can be chosen.
        rig.setLocalModel(true);
        QVERIFY(press(findAccessible(root, transcribe, QAccessible::Button)));
        QTRY_VERIFY(findAccessible(root, "Transcribe", QAccessible::Button));
        QVERIFY(press(findAccessible(root, "Transcribe", QAccessible::Button)));
        QTRY_COMPARE(detail.queueKind(), QueueKind::Queued);
        QTRY_VERIFY(findAccessible(root, "Cancel", QAccessible::Button));
        shoot(window, "queued");
        rig.queue.cancel(other);
        // Cancelling the other job lets the waiting one start. It is the second run, so
        // runs.back() is the recording's from here on.
        QTRY_COMPARE(rig.engine->runs.size(), size_t(2));
        rig.engine->runs.back()->report(TranscriptionStage::transcribing(0.42));
        QTRY_COMPARE(detail.percentText(), "42%");
        shoot(window, "running");

        // The job fails.
        rig.engine->runs.back()->fail("The audio file could not be decoded: invalid data found when processing input.");
        QTRY_COMPARE(detail.queueKind(), QueueKind::Failed);
        // The label is still the one for a first transcription, as the failed job saved no
        // transcript.
        QTRY_VERIFY(findAccessible(root, transcribe, QAccessible::Button));
        shoot(window, "error");

        // Done: a long transcript of three speakers with its notes.
        rig.queue.clearError(rig.recording.id);
        // Saved after the failed entry is cleared. A transcript that is there when the entry goes
        // counts as the job's result, and queueStatesChanged would ask for notes of its own.
        rig.repository.saveTranscript(longMeeting(5000), rig.recording.id);
        rig.repository.saveAnalysis({}, "---\ndate: 2025-03-03 12:06\nduration: 9:43:20\nspeakers: 3\n---\n\n"
                                         "## Summary\n\nThe release goes out on Friday.\n\n## Action items\n\n"
                                         "- Show progress during the library import\n- Settle the speaker model download",
                                    std::nullopt, std::nullopt, rig.recording.id);
        rig.relist();
        QTRY_COMPARE(detail.analysisKind(), AnalysisKind::Done);
        QTRY_VERIFY(findAccessible(root, "Copy All", QAccessible::Button));
        QVERIFY(findAccessible(root, QString::fromUtf8("Re-transcribe\u2026"), QAccessible::Button));
        QVERIFY(findAccessible(root, "Search transcript", QAccessible::EditableText));
        shoot(window, "done-with-notes");
        // The second segment starts at 7 seconds; its time is a button.
        QVERIFY(findAccessible(root, "0:07", QAccessible::Button));
        auto *segments = window->findChild<QQuickItem *>(QStringLiteral("segments"));
        QVERIFY(segments);
        // The 1 is ListView.Center. The list creates items just around its viewport, so row 2500
        // has to be scrolled to before it can be found; it starts at 2500 * 7 = 17,500 seconds, or
        // 4:51:40.
        QMetaObject::invokeMethod(segments, "positionViewAtIndex", Q_ARG(int, 2500), Q_ARG(int, 1));
        QTRY_VERIFY(findAccessible(root, "4:51:40", QAccessible::Button));
        shoot(window, "done-long-transcript");

        detail.transcript()->setQuery("speaker model");
        // One line in five matches: 5000 / 5 = 1000 rows. The first match is segment 4, at 4 * 7 =
        // 28 seconds, hence the 0:28 looked for next.
        QTRY_COMPARE(detail.transcript()->count(), 1000);
        QMetaObject::invokeMethod(segments, "positionViewAtIndex", Q_ARG(int, 0), Q_ARG(int, 1));
        QTRY_VERIFY(findAccessible(root, "0:28", QAccessible::Button));
        shoot(window, "search");
        detail.transcript()->setQuery({});

        // Notes that cannot be made.
        rig.account.service.script("POST", "/v2/analyze", testing::FakeReply::text(500, "database down"));
        // Notes exist already, so this is a second request. Its failure leaves the earlier summary
        // in the view model and adds the error.
        detail.generateNotes();
        QTRY_COMPARE(detail.analysisKind(), AnalysisKind::Error);
        QTRY_VERIFY(findAccessible(root, "Retry", QAccessible::Button));
        shoot(window, "notes-error");

        // Renaming.
        detail.startRenaming();
        // The title field is found by its help text, which serves as its accessible name.
        QTRY_VERIFY(findAccessible(root, detail.titleHelp(), QAccessible::EditableText));
        shoot(window, "renaming");

        // Printed before the check, so that a failing run tells which bindings complained.
        for (const QQmlError &warning : rig.warnings)
            qWarning() << warning.toString();
        QVERIFY(rig.warnings.isEmpty());
    }

    // The Local/Cloud segments show the dialog's engine and nothing else: clicking the chosen
    // one again keeps it chosen, also for assistive technology.
    void theEngineSegmentsFollowTheDialog()
    {
        Rig rig;
        // With the model present and the account signed in both segments can be chosen, and the
        // dialog starts on Local.
        rig.setLocalModel(true);
        QQuickWindow *window = rig.load();
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QAccessibleInterface *root = QAccessible::queryAccessibleInterface(window);
        QTRY_VERIFY(findAccessible(root, QString::fromUtf8("Transcribe\u2026"), QAccessible::Button));
        QVERIFY(press(findAccessible(root, QString::fromUtf8("Transcribe\u2026"), QAccessible::Button)));
        QTRY_VERIFY(rig.detail->transcribeDialog());
        // The reference holds as long as the dialog stays open; this test does not close it.
        TranscribeDialogViewModel &dialog = *rig.detail->transcribeDialog();
        QTRY_VERIFY(findAccessible(root, "Local", QAccessible::CheckBox));
        // Looks the segment up anew on each call and counts a missing one as not checked.
        const auto checked = [&](const char *name) {
            QAccessibleInterface *segment = findAccessible(root, name, QAccessible::CheckBox);
            return segment && segment->state().checkable && segment->state().checked;
        };
        // A real mouse click in the middle of the segment, in window coordinates. press goes
        // through the accessibility action instead, so the two cover separate ways into the
        // control.
        const auto click = [&](const char *name) {
            auto *item = qobject_cast<QQuickItem *>(findAccessible(root, name, QAccessible::CheckBox)->object());
            QVERIFY(item);
            const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
            QTest::mouseClick(window, Qt::LeftButton, {}, centre.toPoint());
        };
        QVERIFY(!dialog.cloudSelected());
        QTRY_VERIFY(checked("Local"));
        QVERIFY(!checked("Cloud"));

        // One action on a segment and the engine expected after it: cloud is true when Cloud
        // should be chosen.
        struct Step {
            const char *segment;
            bool byMouse;
            bool cloud;
        };
        // Starting from Local, the steps cover a change and a repeat for both segments, with the
        // mouse and with the accessibility action. The repeats are where a plain checkable button
        // would switch itself off.
        for (const Step &step : {Step{"Local", true, false}, Step{"Cloud", true, true}, Step{"Cloud", true, true},
                                 Step{"Cloud", false, true}, Step{"Local", false, false}, Step{"Local", false, false}}) {
            if (step.byMouse)
                click(step.segment);
            else
                QVERIFY(press(findAccessible(root, step.segment, QAccessible::CheckBox)));
            QTRY_COMPARE(dialog.cloudSelected(), step.cloud);
            // After a repeat the dialog already has the expected value, so the check above passes
            // at once. The pause gives a segment that wrongly toggles time to show it.
            QTest::qWait(50);
            QCOMPARE(checked("Cloud"), step.cloud);
            QCOMPARE(checked("Local"), !step.cloud);
        }
    }

    // Reading far down a long transcript, the list stays where it is when the sheet reloads: a
    // rename, the notes arriving above the transcript. Another transcript starts at its top.
    void theTranscriptKeepsItsPlaceOnReload()
    {
        Rig rig;
        rig.repository.saveTranscript(longMeeting(600), rig.recording.id);
        // The view model was built before the transcript was saved, so it has to be told to load
        // it.
        rig.relist();
        QQuickWindow *window = rig.load();
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        ItemDetailViewModel &detail = *rig.detail;
        auto *segments = window->findChild<QQuickItem *>(QStringLiteral("segments"));
        QVERIFY(segments);
        QTRY_VERIFY(segments->property("atYBeginning").toBool());
        QMetaObject::invokeMethod(segments, "positionViewAtIndex", Q_ARG(int, 300), Q_ARG(int, 0)); // Beginning
        // The starting point for the checks below: row 300 of 600 at the top edge, far from both
        // ends.
        QTRY_COMPARE(firstShownSegment(segments), 300);

        // A new title, saved and listed again as the page does on the library's change.
        detail.startRenaming();
        detail.setTitleDraft(QStringLiteral("Release planning, final"));
        detail.commitTitle();
        // commitTitle writes to the database and leaves the view model's item alone. The new title
        // comes back through the list entry, and that reload is what could move the list.
        rig.recording.title = QStringLiteral("Release planning, final");
        rig.relist();
        QTRY_COMPARE(detail.titleText(), QStringLiteral("Release planning, final"));
        // There is no signal for a list that stays put, so the test waits a moment for a late jump
        // before it looks.
        QTest::qWait(100);
        QCOMPARE(firstShownSegment(segments), 300);

        // The notes arrive above the transcript.
        QCOMPARE(detail.analysisKind(), AnalysisKind::Idle);
        detail.generateNotes();
        QTRY_COMPARE(detail.analysisKind(), AnalysisKind::Done);
        rig.relist();
        // The notes take up room above row 0 and push the rows down; the wait lets that layout
        // settle.
        QTest::qWait(100);
        QCOMPARE(firstShownSegment(segments), 300);
        shoot(window, "kept-place");

        // A new transcript, from a transcription that ends while the sheet is open.
        rig.queue.enqueue({rig.recording.id, rig.recording.url, "Meeting.m4a", "auto", false, TranscriptionEngine::local});
        QTRY_COMPARE(rig.engine->runs.size(), size_t(1));
        // Saved before the run succeeds, because the view model reads the transcript when the
        // queue entry goes. One segment more, 601 against 600, makes it a different transcript.
        rig.repository.saveTranscript(longMeeting(601), rig.recording.id);
        rig.engine->runs.back()->succeed();
        QTRY_COMPARE(detail.transcript()->count(), 601);
        QTRY_VERIFY(segments->property("atYBeginning").toBool());
        // At the very top either the notes, reported as -1, or row 0 may be under the edge.
        QVERIFY(firstShownSegment(segments) <= 0);

        for (const QQmlError &warning : rig.warnings)
            qWarning() << warning.toString();
        QVERIFY(rig.warnings.isEmpty());
    }

    // A title, a transcript, notes and error texts that look like markup are shown as they
    // stand, and the image they name is never fetched.
    void outsideTextIsShownAsText()
    {
        // Declared before the Rig so that it outlives the window and can count requests up to the
        // end.
        testing::MarkupBait bait;
        Rig rig(bait.around(QStringLiteral("Budget review")));
        QQuickWindow *window = rig.load();
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        ItemDetailViewModel &detail = *rig.detail;
        // The absence of something cannot be polled for, so this waits 100 ms for a possible image
        // request and then checks that no text was drawn as markup and nothing was fetched.
        const auto shownAsText = [&] {
            QTest::qWait(100);
            QCOMPARE(testing::textsDrawnAsMarkup(window), QStringList());
            QCOMPARE(bait.requests(), 0);
        };
        QTRY_VERIFY(testing::showsAsText(window, *rig.recording.title));
        shownAsText();

        // A job that fails with an error quoting the file.
        rig.setLocalModel(true);
        rig.queue.enqueue({rig.recording.id, rig.recording.url, bait.around("Meeting.m4a").toStdString(), "auto", false,
                           TranscriptionEngine::local});
        QTRY_COMPARE(rig.engine->runs.size(), size_t(1));
        rig.engine->runs.back()->fail("Cannot decode " + bait.around("Meeting.m4a").toStdString());
        QTRY_COMPARE(detail.queueKind(), QueueKind::Failed);
        // The view model passes the error on unchanged, markup included, so showing it as plain
        // text is up to the view.
        QVERIFY(detail.queueErrorText().contains(bait.around("Meeting.m4a")));
        QTRY_VERIFY(testing::showsAsText(window, detail.queueErrorText()));
        shownAsText();

        // A transcript and notes that carry markup, Markdown's raw HTML included.
        rig.queue.clearError(rig.recording.id);
        Transcript transcript = longMeeting(3);
        // The second of three segments carries the markup, between two plain ones.
        transcript.segments[1].text = bait.around("We agreed").toStdString();
        rig.repository.saveTranscript(transcript, rig.recording.id);
        // Covers both ways Markdown can name an image: raw HTML in a paragraph and its own image
        // syntax.
        const std::string notes = "## Summary\n\n" + bait.around("The budget").toStdString() + "\n\n![chart]("
                                  + bait.imageAddress().toStdString() + ")\n";
        rig.repository.saveAnalysis({}, notes, std::nullopt, std::nullopt, rig.recording.id);
        rig.relist();
        QTRY_COMPARE(detail.analysisKind(), AnalysisKind::Done);
        QVERIFY(detail.summaryMarkdown().contains(bait.around("The budget")));
        QTRY_VERIFY(testing::showsAsText(window, detail.summaryMarkdown()));
        QTRY_VERIFY(testing::showsAsText(window, bait.around("We agreed")));
        shownAsText();

        // Notes that cannot be made: the service's HTML error page.
        rig.account.service.script("POST", "/v2/analyze",
                                   testing::FakeReply::text(500, bait.around("<h1>Bad Gateway</h1>").toUtf8()));
        detail.generateNotes();
        QTRY_COMPARE(detail.analysisKind(), AnalysisKind::Error);
        // The service's reply body is part of the error text and keeps its tags.
        QVERIFY(detail.analysisError().contains(bait.around("<h1>Bad Gateway</h1>")));
        QTRY_VERIFY(testing::showsAsText(window, detail.analysisError()));
        shownAsText();
        QVERIFY(rig.warnings.isEmpty());
    }

private:
    /// The segment at the top edge of the list; -1 above the first (the notes and the queue).
    static int firstShownSegment(QQuickItem *segments)
    {
        // Stays -1 if the call cannot be made; indexAt itself also gives -1 where there is no row.
        int index = -1;
        // indexAt takes content coordinates, so contentY is the top edge of what is visible. One
        // pixel further down lies inside the first row instead of on the border between two.
        QMetaObject::invokeMethod(segments, "indexAt", Q_RETURN_ARG(int, index),
                                  Q_ARG(qreal, segments->width() / 2),
                                  Q_ARG(qreal, segments->property("contentY").toReal() + 1));
        return index;
    }

    void shoot(QQuickWindow *window, const char *state)
    {
        testing::shootScreen(window, QStringLiteral("detail-%1").arg(QLatin1String(state)));
    }
};

// The moc output is included below because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(DetailScreensTest)
#include "DetailScreens_test.moc"
