// The Models page: the card of every status on a scripted model manager, then the cards on
// the real local model manager with the fake hub on loopback serving the model files.
#include <cmath>
#include <fstream>
#include <limits>

#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include "Platform/FakeTimers.h"
#include "Settings/AppSettings.h"
#include "UI/Models/FakeModelManager.h"
#include "UI/Models/ModelCardViewModel.h"
#include "UI/Models/ModelsViewModel.h"
#include "UI/Models/WhisperModelManager.h"
#include "testing/AppEnvironment.h"
#include "testing/FakeCloudService.h"
#include "testing/TemporaryFolder.h"
#include "testing/WhisperTestModels.h"

using namespace vesk;
using namespace std::chrono_literals;
using Status = WhisperTranscriber::ModelStatus;
using LoadState = WhisperTranscriber::ActiveLoadState;
using Face = ModelCardViewModel::Face;
using Tint = ModelCardViewModel::Tint;
namespace fs = std::filesystem;

namespace {

// The scripted tests run on these two models. Their sizes come back in the expected texts: 244 as
// "244 MB", 547 as "547 MB" and "Frees 547 MB".
const std::vector<WhisperTranscriber::Model> catalogue{
    {"ggml-small", "Small", 244, std::nullopt},
    {"ggml-large-v3-turbo-q5_0", "Large v3 Turbo (Quantized)", 547, std::nullopt},
};

/// What a card shows, as one comparable line per part.
struct CardFace {
    Face face;
    QString badge;      // symbol and text, "" without a badge
    Tint tint;
    bool bold;
    QString statusText;
    bool showsProgress;
    double progress;
    QString buttons;    // the action row's buttons, "+menu" for the delete menu
    QString errorText;
    bool selected;

    // Progress is compared as an exact double, so 0.42 has to reach the card unrounded. A NaN
    // would equal nothing, not even itself, which is why the row without a fraction expects 0.0.
    friend bool operator==(const CardFace &, const CardFace &) = default;
};

// Flattens a card into one comparable value. The buttons are gathered in a fixed order and joined
// by spaces, so a failed model reads "Retry +menu"; a button that should not be offered therefore
// fails the comparison as surely as a missing one.
CardFace faceOf(const ModelCardViewModel &card)
{
    QStringList buttons;
    if (card.showsCancel())
        buttons << card.cancelTitle();
    if (card.showsDownload())
        buttons << card.downloadTitle();
    if (card.showsActivate())
        buttons << card.activateTitle();
    if (card.showsRetry())
        buttons << card.retryTitle();
    if (card.showsDeleteMenu())
        buttons << "+menu";
    // Badge symbol and text count only when the card shows a badge. Tint and weight are read for
    // every face, so the rows without a badge still have to state them.
    const QString badge = card.face() == Face::Badge ? card.badgeSymbol() + " " + card.badgeText() : QString();
    return {card.face(), badge,          card.badgeTint(),           card.badgeBold(), card.statusText(),
            card.showsProgress(), card.progress(), buttons.join(' '), card.errorText(), card.selected()};
}

/// The application's model manager in a models folder of its own, its hub the fake one.
struct RealModels {
    // The order of these members matters. The hub listens before the constructor body asks for its
    // base URL, and destruction runs backwards: the manager goes before the transcriber it refers
    // to, and the transcriber before its timers, settings and models folder.
    testing::FakeCloudService hub;
    bool listening = hub.listen();
    testing::TemporaryFolder models;
    std::unique_ptr<AppSettings> settings;
    FakeTimers timers;
    std::unique_ptr<WhisperTranscriber> whisper;
    std::unique_ptr<WhisperModelManager> manager;

    RealModels()
    {
        // Stored before the settings object is made, so the address is in place however early it
        // is read. The "/hub" suffix is why the scripted paths below start with
        // "/hub/resolve/main/".
        QSettings().setValue(AppSettings::whisperModelRepositoryURLKey, hub.baseURL() + "/hub");
        settings = std::make_unique<AppSettings>();
        whisper = std::make_unique<WhisperTranscriber>(*settings, models.path(), QStringList{}, nullptr,
                                                       timers.factory());
        manager = std::make_unique<WhisperModelManager>(*whisper);
    }
};

// A file that cannot be opened gives an empty array, which the size check in initTestCase then
// catches.
QByteArray readFile(const fs::path &file)
{
    QFile in(QString::fromStdString(file.string()));
    return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
}

} // namespace

// The data columns carry both types in a QVariant, which needs them declared as metatypes, and the
// macro has to stand outside any namespace.
Q_DECLARE_METATYPE(Status)
Q_DECLARE_METATYPE(CardFace)

namespace QTest {
// Lets QCOMPARE print both cards when they differ. QtTest releases the returned text with
// delete[], so it has to be a qstrdup copy and not a pointer into the temporary string.
template<>
char *toString(const CardFace &face)
{
    return qstrdup(qPrintable(QStringLiteral("face=%1 badge='%2' tint=%3 bold=%4 status='%5' progress=%6/%7 "
                                             "buttons='%8' error='%9' selected=%10")
                                  .arg(int(face.face)).arg(face.badge).arg(int(face.tint)).arg(face.bold)
                                  .arg(face.statusText).arg(face.showsProgress).arg(face.progress)
                                  .arg(face.buttons, face.errorText).arg(face.selected)));
}
} // namespace QTest

class ModelsViewModelTest : public QObject {
    Q_OBJECT

    testing::TemporaryFolder folder_;
    QByteArray model_; // an empty whisper model, larger than 1,000,000 bytes

private slots:
    // Runs once before the tests. The settings are redirected into the temporary folder first, so
    // that nothing below reads or clears the user's own.
    void initTestCase()
    {
        testing::useAppSettingsIn(folder_.path());
        testing::writeEmptyWhisperModel(folder_.path() / "empty.bin");
        model_ = readFile(folder_.path() / "empty.bin");
        // The drip-fed downloads rely on this size: in pieces of 250,000 bytes, more than
        // 1,000,000 bytes makes at least five, enough to see progress between start and end.
        QVERIFY(model_.size() > 1'000'000);
    }
    // QtTest calls this before each test function and each data row. Without it a model selected
    // by one test would still be selected in the next, and the real download test counts on the
    // default selection.
    void init() { QSettings().clear(); }

    void cardOfEachStatus_data()
    {
        QTest::addColumn<Status>("status");
        QTest::addColumn<CardFace>("expected");
        const QString downloading = "arrow.down.circle.fill Downloading ";
        QTest::newRow("downloading") << Status::downloading(0.42)
            << CardFace{Face::Badge, downloading + "42%", Tint::Orange, false, "", true, 0.42, "Cancel", "", false};
        // The percentage is cut, not rounded: 0.999 shows 99%, so 100% is not announced while
        // bytes are still due. The bar keeps the exact fraction.
        QTest::newRow("downloading, nearly done") << Status::downloading(0.999)
            << CardFace{Face::Badge, downloading + "99%", Tint::Orange, false, "", true, 0.999, "Cancel", "", false};
        // From a full 1.0 the number gives way to "Finalizing", while the bar and Cancel stay.
        QTest::newRow("downloading, all bytes in") << Status::downloading(1.0)
            << CardFace{Face::Badge, QString::fromUtf8("arrow.down.circle.fill Finalizing\u2026"), Tint::Orange, false,
                        "", true, 1.0, "Cancel", "", false};
        // A NaN fraction has to become 0 both in the text and in the bar.
        QTest::newRow("downloading, no fraction yet") << Status::downloading(std::numeric_limits<double>::quiet_NaN())
            << CardFace{Face::Badge, downloading + "0%", Tint::Orange, false, "", true, 0.0, "Cancel", "", false};
        // A selected model offers no Activate button in any of its three load states, only the
        // delete menu. Idle is the one shown as plain text without a badge.
        QTest::newRow("selected, not loaded") << Status::selected(LoadState::idle)
            << CardFace{Face::Text, "", Tint::Green, true, "Active model", false, 0.0, "+menu", "", true};
        QTest::newRow("selected, loading") << Status::selected(LoadState::loading)
            << CardFace{Face::Loading, "", Tint::Green, true, QString::fromUtf8("Loading\u2026"), false, 0.0, "+menu",
                        "", true};
        QTest::newRow("selected, ready") << Status::selected(LoadState::ready)
            << CardFace{Face::Badge, QString::fromUtf8("checkmark.circle.fill Active \u00b7 Ready"), Tint::Green, true,
                        "", false, 0.0, "+menu", "", true};
        // The badge says only "Error"; the reason travels separately in the error text.
        QTest::newRow("failed") << Status::failed("Download failed: Host not found")
            << CardFace{Face::Badge, "exclamationmark.triangle.fill Error", Tint::Red, false, "", false, 0.0,
                        "Retry +menu", "Download failed: Host not found", false};
        QTest::newRow("downloaded") << Status::downloaded()
            << CardFace{Face::Badge, "checkmark.circle Downloaded", Tint::Blue, false, "", false, 0.0,
                        "Activate +menu", "", false};
        QTest::newRow("not downloaded") << Status::notDownloaded()
            << CardFace{Face::Badge, "icloud.and.arrow.down Not downloaded", Tint::Secondary, false, "", false, 0.0,
                        "Download", "", false};
    }
    void cardOfEachStatus()
    {
        QFETCH(Status, status);
        QFETCH(CardFace, expected);
        FakeModelManager manager(catalogue);
        ModelsViewModel page(manager);
        QCOMPARE(page.title(), "Models");
        QCOMPARE(page.cards().size(), 2);
        // card() returns null for an unknown id, so this dereference relies on the id being in the
        // catalogue above.
        ModelCardViewModel &card = *page.card("ggml-small");
        QCOMPARE(card.name(), "Small");
        QCOMPARE(card.sizeText(), "244 MB");
        QCOMPARE(page.card("ggml-large-v3-turbo-q5_0")->sizeText(), "547 MB");

        // Attached after the page is built, so it counts only what the setStatus calls below
        // cause.
        QSignalSpy changed(&card, &ModelCardViewModel::statusChanged);
        manager.setStatus("ggml-small", status);
        // The manager's changed signal names no model, so a card has to compare its own status
        // before passing the change on. The row that sets "not downloaded" sets what the card
        // already had and expects no signal; the other rows expect one.
        const int changes = status == Status::notDownloaded() ? 0 : 1;  // as the card began
        QCOMPARE(changed.count(), changes);
        QCOMPARE(faceOf(card), expected);
        // Another model's change leaves this card alone.
        manager.setStatus("ggml-large-v3-turbo-q5_0", Status::downloaded());
        QCOMPARE(changed.count(), changes);
    }

    // Each button acts only where its status offers it.
    void buttonsCallTheManager()
    {
        FakeModelManager manager(catalogue);
        ModelsViewModel page(manager);
        ModelCardViewModel &card = *page.card("ggml-small");

        // Three of these four presses are not on offer for a model that is not downloaded. They
        // have to be dropped by the card itself, leaving the download as the only recorded call.
        card.activate();
        card.cancel();
        card.retry();
        card.download();
        QCOMPARE(manager.calls, QStringList{"download ggml-small"});

        manager.setStatus("ggml-small", Status::downloading(0.3));
        card.download();
        card.cancel();
        QCOMPARE(manager.calls.last(), "cancelDownload ggml-small");

        manager.setStatus("ggml-small", Status::downloaded());
        card.activate();
        QCOMPARE(manager.calls.last(), "activate ggml-small");
        // The three calls are download, cancelDownload and activate. This count is what shows that
        // pressing download during the transfer did nothing, since the check after it looks only
        // at the last call.
        QCOMPARE(manager.calls.size(), 3);

        // A failed download is fetched again; a file on disk that would not load is loaded again.
        manager.setStatus("ggml-small", Status::failed("Download failed: Bad server response (HTTP 500)."));
        card.retry();
        QCOMPARE(manager.calls.last(), "download ggml-small");
        // The file appears on disk and the error becomes the load failure, and the same Retry
        // button now activates instead of downloading.
        manager.filesOnDisk.insert("ggml-small");
        manager.setStatus("ggml-small", Status::failed(WhisperTranscriber::failedLoadText));
        card.retry();
        QCOMPARE(manager.calls.last(), "activate ggml-small");
    }

    void deletingAsksFirst()
    {
        FakeModelManager manager(catalogue);
        ModelsViewModel page(manager);
        ModelCardViewModel &card = *page.card("ggml-large-v3-turbo-q5_0");
        QCOMPARE(card.deleteTitle(), "Delete Large v3 Turbo (Quantized)?");
        QCOMPARE(card.deleteMessage(), "Frees 547 MB. You can re-download anytime.");

        // Nothing on disk, or still downloading: no menu, no confirmation.
        card.requestDelete();
        manager.setStatus(card.modelID(), Status::downloading(0.5));
        card.requestDelete();
        // Covers both requests above, the one with nothing on disk and the one during the
        // download.
        QVERIFY(!card.confirmingDelete());

        manager.setStatus(card.modelID(), Status::selected(LoadState::ready));
        // Created after the two refused requests, so the count at the end starts from here.
        QSignalSpy confirmation(&card, &ModelCardViewModel::confirmationChanged);
        card.requestDelete();
        QVERIFY(card.confirmingDelete());
        // Opening the question must not touch the model yet; the manager hears of it only on
        // confirmation.
        QVERIFY(manager.calls.isEmpty());
        card.dismissConfirmation();
        QVERIFY(!card.confirmingDelete());
        // With the question dismissed there is nothing to confirm, so a late confirmation must not
        // delete.
        card.confirmDelete();
        QVERIFY(manager.calls.isEmpty());

        card.requestDelete();
        card.confirmDelete();
        QVERIFY(!card.confirmingDelete());
        QCOMPARE(manager.calls, QStringList{"deleteModel ggml-large-v3-turbo-q5_0"});
        // Four changes: opened, dismissed, opened again, confirmed. The stray confirmation in
        // between adds none.
        QCOMPARE(confirmation.count(), 4);
    }

    // The cards on the application's model manager, the model files served by the fake hub.
    void realDownloadActivateAndDelete()
    {
        RealModels real;
        QVERIFY(real.listening);
        testing::FakeCloudService &hub = real.hub;
        const fs::path models = real.models.path();
        WhisperTranscriber &whisper = *real.whisper;
        WhisperModelManager &manager = *real.manager;
        // Held by pointer so that the page can be dropped in the middle of a download further
        // down.
        auto page = std::make_unique<ModelsViewModel>(manager);
        QCOMPARE(page->cards().size(), int(whisper.availableModels().size()));
        ModelCardViewModel *small = page->card("ggml-small");
        QVERIFY(small);
        QCOMPARE(small->badgeText(), "Not downloaded");

        // The body drips in, slowly enough that a busy machine still hands each piece over on
        // its own: the card shows the download's progress, then the file on disk.
        hub.script("GET", "/hub/resolve/main/ggml-small.bin",
                   testing::FakeReply{200, model_, "application/octet-stream", 0ms, 250'000, 150ms});
        // Collects the badge texts in order, skipping repeats in a row, because several status
        // changes can show the same text.
        QStringList texts;
        connect(small, &ModelCardViewModel::statusChanged, this, [&] {
            if (texts.isEmpty() || texts.last() != small->badgeText())
                texts << small->badgeText();
        });
        small->download();
        // Checked without running the event loop: the card has to turn to downloading within the
        // call itself.
        QVERIFY(small->showsCancel());
        QTRY_COMPARE_WITH_TIMEOUT(small->badgeText(), "Downloaded", 10'000);
        QCOMPARE(readFile(models / "ggml-small.bin"), model_);
        QCOMPARE(texts.first(), "Downloading 0%");
        // Since repeats in a row were dropped, two "Downloading" entries mean the percentage
        // really moved. The "Finalizing" text does not match the filter and cannot make up the
        // number.
        QVERIFY2(texts.filter("Downloading").size() >= 2, qPrintable(texts.join(", ")));
        QCOMPARE(hub.requests("GET", "/hub/resolve/main/ggml-small.bin").size(), std::size_t(1));

        // The download goes on when the page goes; the next page shows it done.
        hub.script("GET", "/hub/resolve/main/ggml-large-v3-turbo-q5_0.bin",
                   testing::FakeReply{200, model_, "application/octet-stream", 0ms, 250'000, 10ms});
        page->card("ggml-large-v3-turbo-q5_0")->download();
        // Destroys the cards along with the page. The pointer in small dangles from here until it
        // is fetched from the new page, so nothing in between may use it.
        page.reset();
        page = std::make_unique<ModelsViewModel>(manager);
        ModelCardViewModel *turbo = page->card("ggml-large-v3-turbo-q5_0");
        // No event loop has run since the download began, so the transfer cannot have finished and
        // the new card must pick it up from the manager's status.
        QVERIFY(turbo->showsProgress());
        // The default model is the selected one: once on disk it shows as the active model.
        QTRY_COMPARE_WITH_TIMEOUT(turbo->statusText(), "Active model", 10'000);
        QVERIFY(turbo->selected());
        small = page->card("ggml-small");

        // Activate: the small model becomes the selected one and loads.
        QList<Face> faces;
        // Records every face on the way, because the loading state may be over before the polling
        // below looks at the card.
        connect(small, &ModelCardViewModel::statusChanged, this, [&] { faces << small->face(); });
        small->activate();
        QTRY_COMPARE_WITH_TIMEOUT(small->badgeText(), QString::fromUtf8("Active \u00b7 Ready"), 30'000);
        QVERIFY(faces.contains(Face::Loading));
        QVERIFY(!turbo->selected());
        // Losing the selection leaves the file alone: the former active model is simply a
        // downloaded one again.
        QCOMPARE(turbo->badgeText(), "Downloaded");
        QCOMPARE(real.settings->storedWhisperModel(), std::optional<QString>("ggml-small"));

        // Deleting the selected model unloads it; it stays selected, without its file.
        small->requestDelete();
        small->confirmDelete();
        // No waiting here: the file, the card and the load state all have to be settled when
        // confirmDelete returns.
        QCOMPARE(small->badgeText(), "Not downloaded");
        QVERIFY(!small->selected());
        QVERIFY(!fs::exists(models / "ggml-small.bin"));
        // The transcriber still names this model as selected although its card no longer does,
        // because for the card the absent file outweighs the selection.
        QCOMPARE(whisper.selectedModelID(), "ggml-small");
        QCOMPARE(whisper.activeLoadState(), LoadState::idle);
    }

    void realFailuresAndRetry()
    {
        RealModels real;
        QVERIFY(real.listening);
        testing::FakeCloudService &hub = real.hub;
        const fs::path models = real.models.path();
        WhisperTranscriber &whisper = *real.whisper;
        WhisperModelManager &manager = *real.manager;
        ModelsViewModel page(manager);
        ModelCardViewModel &small = *page.card("ggml-small");
        const QByteArray path = "/hub/resolve/main/ggml-small.bin";

        // A refused download: the error and Retry, which fetches again.
        hub.script("GET", path, testing::FakeReply::text(500, "busy"));
        small.download();
        QTRY_COMPARE_WITH_TIMEOUT(small.badgeText(), "Error", 10'000);
        QCOMPARE(small.errorText(), "Download failed: Bad server response (HTTP 500).");
        QVERIFY(small.showsRetry());
        // The path now answers with the model, so the same Retry button that follows a refusal can
        // succeed.
        hub.script("GET", path, testing::FakeReply{200, model_, "application/octet-stream"});
        small.retry();
        QTRY_COMPARE_WITH_TIMEOUT(small.badgeText(), "Downloaded", 10'000);
        QCOMPARE(small.errorText(), QString());

        // Cancel: back to "Not downloaded", without an error.
        hub.script("GET", path, testing::FakeReply{200, model_, "application/octet-stream", 0ms, 10'000, 20ms});
        // A downloaded model offers no Download button, so the file from the retry has to go
        // before a new transfer can be started.
        small.requestDelete();
        small.confirmDelete();
        small.download();
        // The third request to this path, after the refused one and the retry. Waiting for it
        // means the cancel meets a transfer that has reached the hub. In pieces of 10,000 bytes
        // every 20 ms the body needs over 100 pieces, about two seconds, so it is still under way.
        QTRY_VERIFY_WITH_TIMEOUT(hub.requests("GET", path).size() == 3, 5'000);
        small.cancel();
        QTRY_COMPARE_WITH_TIMEOUT(small.badgeText(), "Not downloaded", 10'000);
        // A cancelled transfer must not be recorded as a failed one.
        QVERIFY(whisper.modelErrors().empty());

        // A file on disk that the library rejects: Retry loads it again, and once the file is
        // good the model is ready.
        std::ofstream(models / "ggml-small.bin") << std::string(2'000'000, 'x');
        // The file was written without the transcriber's doing, so the signal is sent by hand. It
        // makes the card read its status again; until it shows the model as downloaded, activate
        // would be ignored.
        emit whisper.modelFilesChanged();
        small.activate();
        QTRY_COMPARE_WITH_TIMEOUT(small.errorText(), WhisperTranscriber::failedLoadText, 30'000);
        QVERIFY(small.showsRetry());
        // No signal this time: the card must go on showing the failure, since Retry is offered
        // only there.
        fs::copy_file(folder_.path() / "empty.bin", models / "ggml-small.bin",
                      fs::copy_options::overwrite_existing);
        // Taken before the retry, so that the equal count at the end proves the model was loaded
        // from disk and not fetched again.
        const std::size_t fetched = hub.requests("GET", path).size();
        small.retry();
        QTRY_COMPARE_WITH_TIMEOUT(small.badgeText(), QString::fromUtf8("Active \u00b7 Ready"), 30'000);
        QCOMPARE(hub.requests("GET", path).size(), fetched);
    }
};

// Runs on a QCoreApplication: the view models need an event loop for the network and signals, but
// no display.
QTEST_GUILESS_MAIN(ModelsViewModelTest)
#include "ModelsViewModel_test.moc"
