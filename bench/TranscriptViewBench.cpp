// The transcript viewer with a transcript of 5,000 segments of three speakers: handing the
// transcript to the list model, one search over it, and one scrolled frame of the list as the
// detail sheet draws it (a window's height further down, laid out, drawn and read back), which
// must stay well inside a frame at 60 Hz. Run by hand; offscreen unless a display is given:
//   QT_QPA_PLATFORM=offscreen vesk_transcript_view_bench [benchmark flags]

#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include "UI/Controls/FakeDesktopServices.h"
#include "UI/Detail/TranscriptViewModel.h"

namespace {

constexpr int segmentCount = 5'000;

// Builds the same transcript on each call. Segments start 7 s apart and last 6.5 s, so 5,000 of
// them span 35,000 s; four texts against three speakers repeat the same pairing after 12 segments.
vesk::Transcript longMeeting()
{
    static const char *lines[] = {
        "Let's go through the release checklist before Friday.",
        ("The migration ran on staging last night without errors, but the import of the older library took "
         "longer than we hoped, close to four minutes on the big test set."),
        "Can we show progress while it runs?",
        "Then I'd like the notes to mention the open question about the speaker model download.",
    };
    vesk::Transcript transcript{"nova-2", "en", std::int64_t(segmentCount) * 7000, {}, {}};
    for (int i = 0; i < segmentCount; ++i) {
        const std::int64_t start = std::int64_t(i) * 7000;
        transcript.segments.push_back({start, start + 6500, lines[i % 4], i % 3,
                                       i % 4 == 0 ? std::optional<std::string>("positive") : std::nullopt, {}});
    }
    return transcript;
}

// Shared by the three benchmarks and constructed before main() creates the application; it
// outlives the models, which are locals.
vesk::FakeDesktopServices desktop;

void BM_HandTranscriptToTheList(benchmark::State &state)
{
    // Built outside the loop, so only the hand-over to the model is timed.
    const vesk::Transcript transcript = longMeeting();
    vesk::TranscriptViewModel model(desktop);
    for (auto _ : state)
        model.setTranscript(transcript);
}
BENCHMARK(BM_HandTranscriptToTheList)->Unit(benchmark::kMillisecond);

void BM_Search(benchmark::State &state)
{
    vesk::TranscriptViewModel model(desktop);
    model.setTranscript(longMeeting());
    bool narrow = false;
    for (auto _ : state) {
        // Alternates a search with clearing it, so no call repeats the query before it. The
        // reported time is therefore the mean of the two.
        narrow = !narrow;
        model.setQuery(narrow ? QStringLiteral("SPEAKER model") : QString());
    }
}
BENCHMARK(BM_Search)->Unit(benchmark::kMillisecond);

void BM_ScrollOneFrame(benchmark::State &state)
{
    // Declared before the engine, so it is destroyed after the window that binds to it.
    vesk::TranscriptViewModel model(desktop);
    model.setTranscript(longMeeting());
    QQmlApplicationEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));
    // Must come before loadData(): the root object has a required property and is not created
    // without a value for it.
    engine.setInitialProperties({{"transcript", QVariant::fromValue(&model)}});
    engine.loadData(R"(
        import QtQuick
        import QtQuick.Controls
        import Vesk
        ApplicationWindow {
            id: window
            required property TranscriptViewModel transcript
            width: 720
            height: 560
            visible: true
            ListView {
                objectName: "segments"
                anchors.fill: parent
                model: window.transcript
                reuseItems: true
                delegate: SegmentRow { width: ListView.view.width; transcript: window.transcript }
            }
        })");
    // If the QML fails to load, value(0) is null, and so are both pointers; the one check below
    // covers that and a list that is not found.
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().value(0));
    auto *list = window ? window->findChild<QQuickItem *>(QStringLiteral("segments")) : nullptr;
    if (!list) {
        state.SkipWithError("the list did not load");
        return;
    }
    // The first grab pays for the initial layout and scene set-up outside the timing.
    window->grabWindow();
    for (auto _ : state) {
        // The last position that still fills the view. It is read again for each frame because a
        // ListView estimates its content height from the rows it has created.
        const double end = list->property("contentHeight").toDouble() - list->height();
        const double next = list->property("contentY").toDouble() + list->height();
        list->setProperty("contentY", next > end ? 0.0 : next);
        // Renders and reads the pixels back before returning, so the whole frame falls inside the
        // timed step.
        window->grabWindow();
    }
}
BENCHMARK(BM_ScrollOneFrame)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // Needed before any window exists; it also removes Qt's own options from argv before the
    // benchmark library parses the rest.
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
