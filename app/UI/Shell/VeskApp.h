#pragma once

#include <QNetworkAccessManager>
#include <QObject>
#include <QQmlApplicationEngine>

#include "Core/AppCore.h"
#include "UI/Controls/SystemDesktopServices.h"
#include "UI/Dictation/DictationOverlayWindow.h"
#include "UI/Imports/ImportNotifications.h"
#include "UI/Imports/ImportSession.h"
#include "UI/Models/WhisperModelManager.h"
#include "UI/Onboarding/OnboardingViewModel.h"
#include "UI/Recording/RecordingSession.h"
#include "UI/Shell/AppMenuViewModel.h"
#include "UI/Shell/MainWindowViewModel.h"
#include "UI/Shell/PermissionsGateViewModel.h"
#include "UI/Shell/RootGateViewModel.h"
#include "UI/Shell/UpdaterViewModel.h"
#include "Updates/UpdateChecker.h"

namespace vesk {

class SingleInstance;

/// The application: owns the composition root, the update checker and the one window whose
/// content is the root gate. Closing the window keeps the application running (the dictation
/// hotkey keeps working); starting it again shows the window; Quit ends the process.
class VeskApp : public QObject {
    Q_OBJECT

public:
    /// The program's entry: one instance per user, then the application until it quits.
    static int run(int argc, char **argv);
    /// The application object's names, style and log sinks, set before a VeskApp is made.
    static void setUpApplication();

    explicit VeskApp(AppCore::Platform platform, QObject *parent = nullptr);

    /// Brings the window back on screen and to the front.
    void showWindow();

private:
    void applicationStateChanged(Qt::ApplicationState state);
    /// Dictation stopped for want of a sign-in or a permission gets another chance.
    void reviveDictation();
    std::unique_ptr<QObject> makePage(AppSection section);

    AppCore core_;
    SystemDesktopServices desktop_;
    RecordingSession recordingSession_;
    WhisperModelManager speechModels_;
    ImportSession importSession_;
    QNetworkAccessManager network_;
    UpdateChecker updateChecker_;
    UpdaterViewModel updater_;
    ImportNotifications importNotifications_;
    RootGateViewModel rootGate_;
    OnboardingViewModel onboarding_;
    PermissionsGateViewModel permissionsGate_;
    MainWindowViewModel mainWindow_;
    AppMenuViewModel menu_;
    DictationOverlayWindowController dictationOverlay_;
    QQmlApplicationEngine engine_;
};

} // namespace vesk
