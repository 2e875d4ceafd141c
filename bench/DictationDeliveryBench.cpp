// Dictation from the hotkey's release to the text in the target application, with vesk-app
// itself on a whole X11 desktop (testing/DictationDesktop.h: openbox, a second master
// keyboard that holds the hotkey, or for Chromium, which takes no keys at all beside one, the
// core keyboard only; the application's window on screen, signed in against a fake cloud
// service that answers at once, recording the tests' headless PulseAudio microphone): per target, for
// dictations of one phrase and of three phrases that arrive together, how many landed exactly
// once and the release-to-text time (median and maximum, to the last phrase; the goal is 50 ms
// and 150 ms on an idle machine), and how many times the user's clipboard answered `xclip -o`
// with its own text within half a second afterwards. Nothing happens on the display after the
// release but what the dictation does. The desktop programs among the targets are installed by
// `scripts/setup --bench-targets`; a target whose program is missing is reported as such. Run
// by hand on a display of its own, optionally for some targets only (names as printed):
//   testing/with-xvfb.sh build/bench/vesk_dictation_delivery_bench [rounds [target...]]
// VESK_APP names another build of vesk-app to measure instead of this build tree's.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <QCoreApplication>

#include "bench/BenchSupport.h"
#include "bench/PulseServer.h"
#include "testing/DictationDesktop.h"
#include "testing/FakeCloudService.h"

namespace {

using vesk::testing::DictationDesktop;
using vesk::testing::DictationTarget;
using vesk::testing::FakeCloudService;
using Kind = DictationTarget::Kind;
using Clock = DictationDesktop::Clock;

/// The dictations of one kind into one target.
struct Figures {
    /// Release to text, of the dictations that landed exactly once.
    std::vector<double> times;
    int dictations = 0;
};

double maximum(const std::vector<double> &values)
{
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

/// One dictation whose service sends `phrases` at the end of the audio, into `target` that
/// holds `text` before it; counts it into `figures`, and returns whether the user's clipboard
/// was back afterwards. `text` becomes what the target holds afterwards, from which the next
/// dictation is measured.
bool dictate(DictationDesktop &desktop, const DictationTarget &target, const QStringList &phrases, QString &text,
             Figures &figures, const char *name)
{
    QList<QByteArray> frames;
    for (const QString &phrase : phrases)
        frames << FakeCloudService::finalFrame(phrase);
    desktop.service().setStreamFrames(frames);
    const QString expected = text + phrases.join(QLatin1Char(' ')) + QLatin1Char(' ');
    ++figures.dictations;
    const qsizetype logged = desktop.application().log().size();
    Clock::time_point released;
    try {
        released = desktop.dictate();
    } catch (const std::runtime_error &error) {
        std::fprintf(stderr, "%s, dictation %d: %s\n", name, figures.dictations, error.what());
        text = target.text();
        return false;
    }
    // Generous, so that a late text is measured rather than lost.
    const bool landed = DictationDesktop::waitUntil([&] { return target.text() == expected; }, std::chrono::seconds(45));
    desktop.waitForEnd(std::chrono::seconds(60));
    // Exactly once: nothing more arrives with the end of the dictation.
    if (landed && target.text() == expected)
        figures.times.push_back(std::chrono::duration<double, std::milli>(*target.changedAt() - released).count());
    else
        std::fprintf(stderr, "%s, dictation %d: the target holds \"%s\" rather than \"%s\"; the application logged:\n%s",
                     name, figures.dictations, qPrintable(target.text()), qPrintable(expected),
                     desktop.application().log().mid(logged).constData());
    text = target.text();
    return DictationDesktop::waitUntil(
        [&] { return desktop.read("clipboard", std::chrono::milliseconds(500)) == "ORIGINAL clip"; },
        std::chrono::seconds(1));
}

/// The machine's load average over the last minute, as /proc/loadavg tells it.
double loadAverage()
{
    double load = 0;
    if (std::FILE *file = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(file, "%lf", &load) != 1)
            load = 0;
        std::fclose(file);
    }
    return load;
}

/// "landed once, median / max" of `figures`.
std::string summary(const Figures &figures)
{
    char line[64];
    if (figures.times.empty())
        std::snprintf(line, sizeof line, "%2zu/%-2d %22s", figures.times.size(), figures.dictations, "-");
    else
        std::snprintf(line, sizeof line, "%2zu/%-2d %10.1f / %6.1f ms", figures.times.size(), figures.dictations,
                      bench::median(figures.times), maximum(figures.times));
    return line;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    setenv("VESK_APP", bench::buildTreeFile("bin/vesk-app").c_str(), 0);
    setenv("VESK_SECRET_SERVICE",
           bench::buildTreeFile("include/testing/testing/write-refusing-secret-service.py").c_str(), 1);
    setenv("VESK_PASTE_TARGET", bench::buildTreeFile("app/Dictation/vesk_paste_target").c_str(), 1);
    setenv("VESK_TOOLKIT_ENTRY", bench::buildTreeFile("testing/toolkit-entry.py").c_str(), 1);
    setenv("VESK_WRITER_TEXT", bench::buildTreeFile("testing/writer-text.py").c_str(), 1);
    setenv("VESK_ACCESSIBLE_TEXT", bench::buildTreeFile("testing/accessible-text.py").c_str(), 1);
    std::vector<std::string> chosen(argv + std::min(argc, 2), argv + argc);

    bench::PulseServer microphone;
    using Keyboards = DictationDesktop::Keyboards;
    struct Target {
        Kind kind;
        const char *name;
        Keyboards keyboards = Keyboards::secondMaster;
    };
    const std::vector<Target> targets{{Kind::tkEntry, "Tk entry"},
                                      {Kind::gtkEntry, "GTK 3 entry"},
                                      {Kind::qtLineEdit, "Qt line edit"},
                                      {Kind::gtkMenuEntry, "GTK 3 menu bar"},
                                      {Kind::firefox, "Firefox ESR"},
                                      // It takes no keys at all while the display has a second
                                      // master keyboard.
                                      {Kind::chromium, "Chromium", Keyboards::coreOnly},
                                      {Kind::gedit, "gedit"},
                                      {Kind::mousepad, "mousepad"},
                                      {Kind::gnomeTextEditor, "GNOME Text Editor"},
                                      {Kind::kwrite, "kwrite"},
                                      {Kind::writerGtk, "Writer (GTK 3)"},
                                      {Kind::writer, "Writer (X11)"},
                                      {Kind::emacs, "Emacs"},
                                      {Kind::gvim, "gvim"},
                                      {Kind::xfceTerminal, "xfce4-terminal"},
                                      {Kind::gnomeTerminal, "GNOME Terminal"},
                                      {Kind::konsole, "Konsole"},
                                      {Kind::xterm, "xterm"},
                                      {Kind::rxvtUnicode, "rxvt-unicode"}};
    // One application for the targets in a row that share the keyboards.
    std::unique_ptr<DictationDesktop> desktop;
    std::optional<Keyboards> keyboards;
    std::printf("vesk-app, %d dictations per target of one phrase and %d of three; landed once, release→text "
                "median / max\n",
                rounds, rounds);
    std::printf("%-18s %29s %29s %15s %5s\n", "target", "one phrase", "last of three", "clipboard back", "load");
    const QStringList onePhrase{QStringLiteral("One phrase.")};
    const QStringList threePhrases{QStringLiteral("First."), QStringLiteral("Second."), QStringLiteral("Third.")};
    for (const auto &[kind, name, needed] : targets) {
        if (!chosen.empty() && std::find(chosen.begin(), chosen.end(), name) == chosen.end())
            continue;
        if (!DictationTarget::installed(kind)) {
            std::printf("%-18s not installed\n", name);
            continue;
        }
        if (keyboards != needed) {
            desktop.reset();
            desktop = std::make_unique<DictationDesktop>(DictationDesktop::Dictation::application, needed);
            keyboards = needed;
        }
        desktop->own("clipboard", "ORIGINAL clip");
        desktop->own("primary", "ORIGINAL primary");
        std::unique_ptr<DictationTarget> target;
        try {
            target = desktop->open(kind);
        } catch (const std::runtime_error &error) {
            std::printf("%-18s did not start: %s\n", name, error.what());
            continue;
        }
        Figures one;
        Figures three;
        int clipboardBack = 0;
        QString text;
        for (int round = 0; round < rounds; ++round) {
            clipboardBack += dictate(*desktop, *target, onePhrase, text, one, name);
            clipboardBack += dictate(*desktop, *target, threePhrases, text, three, name);
        }
        std::printf("%-18s %29s %29s %8d/%-3d    %5.1f\n", name, summary(one).c_str(), summary(three).c_str(),
                    clipboardBack, 2 * rounds, loadAverage());
        std::fflush(stdout);
    }
    return 0;
}
