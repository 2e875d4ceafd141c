// Dictation from the hotkey's release to the text in the target application, with vesk-app
// itself on a whole X11 desktop (testing/DictationDesktop.h: openbox, a second master
// keyboard, the application's window on screen, signed in against a fake cloud service that
// answers at once, recording the tests' headless PulseAudio microphone): per target, how many
// dictations landed exactly once, the release-to-text time (median and maximum; the goal is
// 50 ms and 150 ms on an idle machine), and how many times the user's clipboard answered
// `xclip -o` with its own text within half a second afterwards. Nothing happens on the display
// after the release but what the dictation does. Run by hand on a display of its own:
//   testing/with-xvfb.sh build/bench/vesk_dictation_delivery_bench [rounds]
// VESK_APP names another build of vesk-app to measure instead of this build tree's.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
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

double maximum(const std::vector<double> &values)
{
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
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

    bench::PulseServer microphone;
    DictationDesktop desktop(DictationDesktop::Dictation::application);
    const std::vector<std::pair<Kind, const char *>> targets{{Kind::tkEntry, "Tk entry"},
                                                             {Kind::gtkEntry, "GTK 3 entry"},
                                                             {Kind::qtLineEdit, "Qt line edit"},
                                                             {Kind::xterm, "xterm"},
                                                             {Kind::rxvtUnicode, "rxvt-unicode"}};
    std::printf("vesk-app, %d dictations per target, one phrase each\n", rounds);
    std::printf("%-14s %12s %24s %16s\n", "target", "landed once", "release→text median / max", "clipboard back");
    desktop.service().setStreamFrames({FakeCloudService::finalFrame(QStringLiteral("One phrase."))});
    for (const auto &[kind, name] : targets) {
        desktop.own("clipboard", "ORIGINAL clip");
        desktop.own("primary", "ORIGINAL primary");
        const auto target = desktop.open(kind);
        std::vector<double> times;
        int landedOnce = 0;
        int clipboardBack = 0;
        QString expected;
        for (int round = 0; round < rounds; ++round) {
            expected += QStringLiteral("One phrase. ");
            Clock::time_point released;
            try {
                released = desktop.dictate();
            } catch (const std::runtime_error &error) {
                std::fprintf(stderr, "%s, round %d: %s\n", name, round + 1, error.what());
                expected = target->text();
                continue;
            }
            // Generous, so that a late text is measured rather than lost.
            const bool landed =
                DictationDesktop::waitUntil([&] { return target->text() == expected; }, std::chrono::seconds(45));
            desktop.waitForEnd(std::chrono::seconds(60));
            // Exactly once: nothing more arrives with the end of the dictation.
            if (landed && target->text() == expected) {
                ++landedOnce;
                times.push_back(std::chrono::duration<double, std::milli>(*target->changedAt() - released).count());
            }
            if (DictationDesktop::waitUntil(
                    [&] { return desktop.read("clipboard", std::chrono::milliseconds(500)) == "ORIGINAL clip"; },
                    std::chrono::seconds(1)))
                ++clipboardBack;
            // The next round is measured from what the target holds.
            expected = target->text();
        }
        if (times.empty())
            std::printf("%-14s %8d/%-3d %24s %12d/%-3d\n", name, landedOnce, rounds, "-", clipboardBack, rounds);
        else
            std::printf("%-14s %8d/%-3d %13.1f / %6.1f ms %12d/%-3d\n", name, landedOnce, rounds,
                        bench::median(times), maximum(times), clipboardBack, rounds);
        std::fflush(stdout);
    }
    return 0;
}
