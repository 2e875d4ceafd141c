// A process that records a meeting from the chosen microphone into the library under
// $XDG_DATA_HOME until it is ended from outside; it prints "recording <file>" once the
// recording runs. Tests end it with signals.
#include <cstdio>

#include <QCoreApplication>

#include "Recording/AudioRecorder.h"
#include "Recording/DeviceManager.h"
#include "Recording/PulseAudioDeviceSystem.h"
#include "Recording/SystemRecorderPlatform.h"
#include "Settings/AppSettings.h"
#include "Storage/StorageManager.h"

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Vesk"));
    QCoreApplication::setApplicationName(QStringLiteral("Vesk"));
    vesk::StorageManager storage;
    auto devices = std::make_shared<vesk::PulseAudioDeviceSystem>();
    vesk::AppSettings settings;
    vesk::DeviceManager deviceManager(devices, settings);
    vesk::AudioRecorder recorder([&storage] { return storage.recordingsFolder(); },
                                 std::make_unique<vesk::SystemRecorderPlatform>(devices), settings);
    QObject::connect(&recorder, &vesk::AudioRecorder::isRecordingChanged, [&recorder] {
        if (recorder.isRecording())
            std::printf("recording %s\n", recorder.currentURL()->c_str());
        std::fflush(stdout);
    });
    QObject::connect(&recorder, &vesk::AudioRecorder::lastErrorChanged, [&recorder] {
        std::fprintf(stderr, "%s\n", recorder.lastError().toUtf8().constData());
    });
    const auto device = deviceManager.deviceForCapture();
    if (!device) {
        std::fprintf(stderr, "no input device\n");
        return 1;
    }
    recorder.start(*device);
    return application.exec();
}
