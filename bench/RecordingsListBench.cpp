// The Recording page over a library of 1,000 and of 10,000 recordings: showing the page (its
// view model made, the page built and its first frame drawn) and opening a row (the row marked,
// its detail sheet built and drawn). Both should cost about the same at either size. Run by
// hand; offscreen unless a display is given:
//   QT_QPA_PLATFORM=offscreen vesk_recordings_list_bench [benchmark flags]

#include <benchmark/benchmark.h>

#include <map>
#include <memory>

#include <QGuiApplication>
#include <QNetworkAccessManager>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTemporaryDir>

#include "Cloud/AuthManager.h"
#include "Cloud/FakeSecretStore.h"
#include "Database/DatabaseManager.h"
#include "Files/RecordingsManager.h"
#include "Platform/Timer.h"
#include "Recording/AudioRecorder.h"
#include "Recording/DeviceManager.h"
#include "Recording/FakeAudioDeviceSystem.h"
#include "Recording/FakeRecorderPlatform.h"
#include "Settings/AppSettings.h"
#include "Storage/StorageManager.h"
#include "Transcription/AnalysisService.h"
#include "Transcription/TranscriptionQueue.h"
#include "Transcription/WhisperTranscriber.h"
#include "UI/Controls/FakeDesktopServices.h"
#include "UI/Recording/RecordingSession.h"
#include "UI/Recording/RecordingViewModel.h"
#include "testing/AppEnvironment.h"

namespace {

/// A library of `count` recordings on disk with the services the page runs on, and the main
/// window's frame around the page.
struct Library {
    // The members are built from top to bottom and destroyed in reverse, and later ones take
    // earlier ones in their initializers, so their order matters. The folder comes first and
    // therefore goes last, after the database and the storage that keep their files under it. The
    // engine comes after the services, so its QML objects are gone before the services are.
    QTemporaryDir folder;
    vesk::StorageManager storage{std::filesystem::path(folder.path().toStdString()) / "Vesk"};
    vesk::DatabaseManager database{storage.databaseURL()};
    vesk::MediaRepository repository{database.dbQueue()};
    vesk::AppSettings settings;
    QNetworkAccessManager network;
    vesk::AuthManager auth{std::make_unique<vesk::FakeSecretStore>(), settings, network, QStringLiteral("1.0.0")};
    vesk::WhisperTranscriber whisper{settings, storage.root() / "whisper-models", {}};
    vesk::AnalysisService analysis{settings, auth, repository, network};
    std::shared_ptr<vesk::FakeAudioDeviceSystem> audio = std::make_shared<vesk::FakeAudioDeviceSystem>();
    vesk::DeviceManager devices{audio, settings};
    vesk::AudioRecorder recorder{[this] { return storage.recordingsFolder(); },
                                 std::make_unique<vesk::FakeRecorderPlatform>(), settings};
    vesk::RecordingsManager recordings{repository, storage.root()};
    vesk::TranscriptionCoordinator coordinator;
    vesk::TranscriptionQueue queue{nullptr, nullptr, coordinator};
    vesk::RecordingSession session{recorder, recordings};
    vesk::FakeDesktopServices desktop;
    QQmlApplicationEngine engine;
    // Owned by the engine. It stays null when the QML yields no window, and both benchmarks check
    // for that before they use it.
    QQuickWindow *window = nullptr;

    explicit Library(int count)
    {
        audio->devices = {{1, "alsa_input.pci-0000_00_1f.3.analog-stereo", "Built-in Audio", true}};
        // Only database rows are written. The audio paths name files that are not created here.
        repository.dbQueue()->write([count](vesk::db::Connection &connection) {
            for (int i = 0; i < count; ++i) {
                vesk::MediaItemRecord record;
                record.id = vesk::Uuid::random().lowercase();
                record.kind = vesk::MediaKind::recording;
                // One hour apart, so row 0 is the oldest and 10,000 rows span about 417 days.
                record.createdAt = 1'700'000'000 + i * 3600.0;
                // Rows 0, 3, 6 and so on keep the record's default title, so the list mixes titled
                // and untitled recordings.
                if (i % 3 != 0)
                    record.title = "Weekly sync " + std::to_string(i);
                record.audioRelPath = "recordings/" + record.id + ".m4a";
                record.audioSizeBytes = 1'200'000 + i * 311;
                // Lengths climb by 97 seconds and wrap below 5,000 seconds: row 51 gets 4,947,000
                // ms, row 52 gets 44,000 ms. The product is an int, so a count above 22,140 would
                // overflow it.
                record.durationMs = (i * 97'000) % 5'000'000;
                vesk::MediaRepository::insertMediaItem(connection, record);
            }
        });
        // The manager's list catches up with the write while events are processed. Waiting here
        // keeps that loading out of the timings and ensures the first page shown sees the full
        // list; the loop has no time limit.
        while (recordings.recordings().size() < count)
            QCoreApplication::processEvents();

        engine.addImportPath(QStringLiteral("qrc:/"));
        // The Loader is active only while `page` is set, so setting the property builds the page
        // and clearing it unloads the page.
        engine.loadData(R"(
            import QtQuick
            import QtQuick.Controls
            import Vesk
            ApplicationWindow {
                id: window
                property RecordingViewModel page: null
                width: 900
                height: 640
                visible: true
                Loader {
                    anchors.fill: parent
                    active: window.page !== null
                    sourceComponent: RecordingPage { model: window.page }
                }
            })");
        window = qobject_cast<QQuickWindow *>(engine.rootObjects().value(0));
    }

    std::unique_ptr<vesk::RecordingViewModel> makePage()
    {
        return std::make_unique<vesk::RecordingViewModel>(vesk::RecordingViewModel::Services{
            devices, recorder, recordings, queue, session, desktop, vesk::eventLoopTimers(), repository, analysis,
            whisper, auth});
    }

    // Passing null unloads the page. The caller keeps ownership and must do so before destroying
    // the view model. grabWindow() renders a frame before it returns, which brings the drawing
    // into the measured time.
    void show(vesk::RecordingViewModel *page)
    {
        window->setProperty("page", QVariant::fromValue(page));
        window->grabWindow();
    }
};

/// Made once per size; let go before the application object goes.
std::map<int, std::unique_ptr<Library>> libraries;

// The first call for a size builds the library and later calls return the same one, so both
// benchmarks share it. They call this ahead of their timed loops, which keeps the filling of the
// database out of the results.
Library &library(int count)
{
    auto &made = libraries[count];
    if (!made)
        made = std::make_unique<Library>(count);
    return *made;
}

void BM_ShowPage(benchmark::State &state)
{
    Library &lib = library(int(state.range(0)));
    if (!lib.window) {
        state.SkipWithError("the window did not load");
        return;
    }
    for (auto _ : state) {
        auto page = lib.makePage();
        lib.show(page.get());
        // Teardown is not timed. The page is unloaded before its view model is destroyed, and
        // pending events are handled now so that they do not count towards the next iteration.
        state.PauseTiming();
        lib.show(nullptr);
        page.reset();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ShowPage)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond);

// One page stays up for all iterations, so only selecting a row and drawing the result is timed.
void BM_OpenRow(benchmark::State &state)
{
    Library &lib = library(int(state.range(0)));
    if (!lib.window) {
        state.SkipWithError("the window did not load");
        return;
    }
    auto page = lib.makePage();
    lib.show(page.get());
    // Cycles through rows 0 to 7, so the ninth iteration opens row 0 again.
    int next = 0;
    for (auto _ : state) {
        // Rows near the top, as a click on the page would open them.
        page->select(page->recordings()->row(next++ % 8).id);
        lib.window->grabWindow();
        state.PauseTiming();
        // Closing and redrawing untimed makes each iteration start from a page without an open
        // sheet.
        page->closeDetail();
        lib.window->grabWindow();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    // The library outlives this function, so its window has to let go of the page before the local
    // view model is destroyed.
    lib.show(nullptr);
}
BENCHMARK(BM_OpenRow)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    QTemporaryDir settings;
    // Must come before the benchmarks run, since each Library creates its own AppSettings.
    vesk::testing::useAppSettingsIn(settings.path().toStdString());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Left to static destruction, the windows and engines would be torn down after main() had
    // already destroyed `app`.
    libraries.clear();
    return 0;
}
