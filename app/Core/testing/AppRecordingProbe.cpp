// The application's composition root recording a meeting, for the tests of its shutdown:
// composes AppCore and starts a recording from the capture device; prints
// "recording <file>" once it runs. With "--start-only" it composes AppCore (which adopts
// stray recordings), lets the one-time library import finish and ends. With
// "--start-on-input" it prints "ready" once composed, starts the recording when a line
// arrives on its input and prints "starting" when the start sequence begins.
#include <cstdio>
#include <cstring>

#include <unistd.h>

#include <QGuiApplication>

#include "Core/AppCore.h"
#include "Log/Log.h"
#include "ProbeStart.h"
#include "Recording/AudioRecorder.h"
#include "Recording/DeviceManager.h"

int main(int argc, char **argv)
{
    QGuiApplication application(argc, argv);
    vesk::testing::setUpProbeApplication();

    vesk::AppCore core(vesk::AppCore::Platform::system());
    if (argc > 1 && std::strcmp(argv[1], "--start-only") == 0) {
        vesk::testing::waitForLibraryImport(core);
        vesk::log::flush();
        ::_exit(0);
    }

    const bool startOnInput = argc > 1 && std::strcmp(argv[1], "--start-on-input") == 0;
    vesk::AudioRecorder &recorder = core.recorder();
    QObject::connect(&recorder, &vesk::AudioRecorder::isStartingChanged, [&recorder, startOnInput] {
        if (startOnInput && recorder.isStarting())
            std::printf("starting\n");
        std::fflush(stdout);
    });
    QObject::connect(&recorder, &vesk::AudioRecorder::isRecordingChanged, [&recorder] {
        if (recorder.isRecording())
            std::printf("recording %s\n", recorder.currentURL()->c_str());
        std::fflush(stdout);
    });
    const auto device = core.devices().deviceForCapture();
    if (!device) {
        std::fprintf(stderr, "no input device\n");
        return 1;
    }
    if (startOnInput) {
        std::printf("ready\n");
        std::fflush(stdout);
        char line[16];
        if (std::fgets(line, sizeof line, stdin) == nullptr)
            return 1;
    }
    recorder.start(*device);
    return application.exec();
}
