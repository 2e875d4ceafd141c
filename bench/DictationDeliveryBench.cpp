// Dictation from the hotkey's release to the text in the target application, on a whole X11
// desktop (testing/DictationDesktop.h: openbox, a second master keyboard, the real controller,
// hotkey monitor and paste) with a fake cloud service that answers at once: per target, one
// phrase, and the last of three phrases that arrive together. Nothing happens on the display
// after the release but what the dictation does. Run by hand on a display of its own:
//   testing/with-xvfb.sh build/bench/vesk_dictation_delivery_bench [rounds]

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <QCoreApplication>

#include "bench/BenchSupport.h"
#include "testing/DictationDesktop.h"
#include "testing/FakeCloudService.h"

namespace {

using vesk::testing::DictationDesktop;
using vesk::testing::FakeCloudService;
using vesk::testing::DictationTarget;
using Kind = DictationTarget::Kind;
using Clock = DictationDesktop::Clock;

struct Figures {
    std::vector<double> onePhrase;
    std::vector<double> lastOfThree;
    /// Dictations after which the user's clipboard answered with its own text within 500 ms.
    int clipboardBack = 0;
};

double maximum(const std::vector<double> &values)
{
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

/// One dictation whose service sends `phrases` at the end of the audio; the milliseconds from
/// the release until the target holds `expected`, or -1 when it never does. Counts whether the
/// user's clipboard is back once the dictation has ended.
double dictate(DictationDesktop &desktop, DictationTarget &target, const QStringList &phrases, const QString &expected,
               Figures &figures)
{
    QList<QByteArray> frames;
    for (const QString &phrase : phrases)
        frames << FakeCloudService::finalFrame(phrase);
    desktop.rig().account.service.setStreamFrames(frames);
    const Clock::time_point released = desktop.dictate();
    if (!DictationDesktop::waitUntil([&] { return target.text() == expected; }, std::chrono::seconds(10)))
        return -1;
    DictationDesktop::waitUntil(
        [&] { return desktop.rig().controller->state().kind == vesk::DictationStateKind::idle; },
        std::chrono::seconds(10));
    const double milliseconds = std::chrono::duration<double, std::milli>(*target.changedAt() - released).count();
    // The saved clipboard comes back 150 ms after the last fetch.
    if (DictationDesktop::waitUntil(
            [&] { return desktop.read("clipboard", std::chrono::milliseconds(500)) == "ORIGINAL clip"; },
            std::chrono::milliseconds(500)))
        ++figures.clipboardBack;
    return milliseconds;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    setenv("VESK_PASTE_TARGET", bench::buildTreeFile("app/Dictation/vesk_paste_target").c_str(), 1);
    setenv("VESK_TOOLKIT_ENTRY", bench::buildTreeFile("testing/toolkit-entry.py").c_str(), 1);
    setenv("VESK_WRITER_TEXT", bench::buildTreeFile("testing/writer-text.py").c_str(), 1);

    DictationDesktop desktop;
    const std::vector<std::pair<Kind, const char *>> targets{{Kind::tkEntry, "Tk entry"},
                                                             {Kind::gtkEntry, "GTK 3 entry"},
                                                             {Kind::qtLineEdit, "Qt line edit"},
                                                             {Kind::xterm, "xterm"},
                                                             {Kind::rxvtUnicode, "rxvt-unicode"},
                                                             {Kind::gtkMenuEntry, "GTK 3 menu bar"},
                                                             {Kind::xfceTerminal, "xfce4-terminal"},
                                                             {Kind::gnomeTerminal, "GNOME Terminal"},
                                                             {Kind::firefox, "Firefox ESR"},
                                                             {Kind::writer, "Writer (X11)"}};
    std::printf("%-14s %26s %26s %15s\n", "target", "one phrase: median / max", "last of three: median / max",
                "clipboard back");
    for (const auto &[kind, name] : targets) {
        desktop.own("clipboard", "ORIGINAL clip");
        desktop.own("primary", "ORIGINAL primary");
        const auto target = desktop.open(kind);
        Figures figures;
        QString expected;
        for (int round = 0; round < rounds; ++round) {
            // After a lost round the next ones are measured from what the target holds.
            expected += QStringLiteral("One phrase. ");
            figures.onePhrase.push_back(
                dictate(desktop, *target, {QStringLiteral("One phrase.")}, expected, figures));
            if (figures.onePhrase.back() < 0)
                expected = target->text();
            expected += QStringLiteral("First. Second. Third. ");
            figures.lastOfThree.push_back(dictate(
                desktop, *target, {QStringLiteral("First."), QStringLiteral("Second."), QStringLiteral("Third.")},
                expected, figures));
            if (figures.lastOfThree.back() < 0)
                expected = target->text();
        }
        // A round whose text never arrived has no time: it is counted apart, not into the figures.
        const auto lost = std::erase(figures.onePhrase, -1.0) + std::erase(figures.lastOfThree, -1.0);
        std::printf("%-14s %15.1f / %6.1f ms %15.1f / %6.1f ms %9d of %3d", name, bench::median(figures.onePhrase),
                    maximum(figures.onePhrase), bench::median(figures.lastOfThree), maximum(figures.lastOfThree),
                    figures.clipboardBack, 2 * rounds);
        if (lost > 0)
            std::printf("  (text lost in %zu of %d dictations)", lost, 2 * rounds);
        std::printf("\n");
        std::fflush(stdout);
    }
    return 0;
}
