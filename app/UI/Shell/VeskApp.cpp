/*
 * Starts the program, builds the core services and the view models on top of them, and hands the
 * view models to the QML engine that shows the window. run() gives way to an instance that is
 * already running, or makes one VeskApp and enters the event loop. The constructor does its wiring
 * first and loads the QML last. After that, control arrives through signals: a second start shows
 * the window, and activation or rebuilt content gives dictation another chance. The main window
 * calls back into makePage() for its pages.
 */
#include "UI/Shell/VeskApp.h"

#include <QGuiApplication>
#include <QQuickStyle>
#include <QQuickWindow>

#include "Core/AppLogging.h"
#include "Core/SingleInstance.h"
#include "Dictation/DictationController.h"
#include "Log/Log.h"
#include "Platform/Timer.h"
#include "UI/Dictation/DictationViewModel.h"
#include "UI/Imports/ImportsViewModel.h"
#include "UI/Integrations/AIIntegrationsViewModel.h"
#include "UI/Models/ModelsViewModel.h"
#include "UI/Profile/ProfileViewModel.h"
#include "UI/Recording/RecordingViewModel.h"
#include "UI/Settings/SettingsViewModel.h"
#include "UI/Shell/LocalOnlyNetwork.h"
#include "Settings/AppSettings.h"
#include "Settings/AppVersion.h"

#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(VeskPlugin)

namespace vesk {

int VeskApp::run(int argc, char **argv)
{
    QGuiApplication application(argc, argv);
    // Comes before the logger and the instance folder are asked for, because Qt derives settings
    // locations and standard paths from the names set here.
    setUpApplication();

    const auto log = log::logger("com.getvesk.app", "VeskApp");
    SingleInstance instance(SingleInstance::defaultFolder());
    // A second start is a normal outcome, so it ends with 0. The log is flushed first because the
    // process leaves at once.
    if (!instance.acquire(3000)) {
        log->info("Vesk is already running; asked it to show its window");
        log::flush();
        return 0;
    }

    // Locals are destroyed in reverse order, so the VeskApp goes before the SingleInstance, and
    // both go before the QGuiApplication.
    VeskApp app(AppCore::Platform::system());
    // Connected before listen(), so that no request can arrive without a receiver.
    connect(&instance, &SingleInstance::raiseRequested, &app, &VeskApp::showWindow);
    instance.listen();
    return application.exec();
}

void VeskApp::setUpApplication()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Vesk"));
    QCoreApplication::setApplicationName(QStringLiteral("Vesk"));
    QCoreApplication::setApplicationVersion(AppVersion::current());
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Vesk"));
    QGuiApplication::setDesktopFileName(QStringLiteral("com.getvesk.Vesk"));
    // Qt would otherwise end exec() when the window is closed.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    // Qt Quick Controls takes its style when the first controls are loaded, so this has to precede
    // the engine's load().
    QQuickStyle::setStyle(QStringLiteral("Fusion"));
    installAppLogSinks();
}

// Members are built in the order the header declares them, whatever the order of this list. Keep
// network_ above updateChecker_, which takes its address, and core_ and desktop_ above the view
// models that use them. engine_ is declared last and so is destroyed first, while the objects its
// QML binds to still exist.
VeskApp::VeskApp(AppCore::Platform platform, QObject *parent)
    : QObject(parent)
    , core_(std::move(platform))
    , recordingSession_(core_.recorder(), core_.recordings())
    , speechModels_(core_.whisper())
    , importSession_(core_.importService(), core_.imports())
    , updateChecker_(core_.settings().updateFeedURL(), AppVersion::current(), &network_)
    , updater_(&updateChecker_)
    , rootGate_(core_.permissions(), core_.settings())
    , onboarding_({core_.permissions(), core_.whisper(), core_.devices(), core_.auth(), core_.settings(), desktop_,
                   DictationRecorder::Platform::system(), core_.micGainProvider(), eventLoopTimers(),
                   [] { return QDateTime::currentDateTimeUtc(); },
                   [this](bool held) { core_.dictation().setPressesSuspended(held); }},
                  [this] { rootGate_.completeOnboarding(); })
    , permissionsGate_(core_.permissions())
    , mainWindow_(core_.permissions(), updater_, importNotifications_,
                  [this](AppSection section) { return makePage(section); })
    , menu_(updater_, importNotifications_, rootGate_)
{
    connect(qApp, &QGuiApplication::applicationStateChanged, this, &VeskApp::applicationStateChanged);
    connect(&mainWindow_, &MainWindowViewModel::contentShown, this, &VeskApp::reviveDictation);
    connect(&core_, &AppCore::shuttingDown, &mainWindow_, &MainWindowViewModel::commitPage);
    // A hotkey test under way at quit leaves no recording for the next start to file.
    connect(&core_, &AppCore::shuttingDown, &onboarding_, [this] { onboarding_.hotkey()->setActive(false); });
    dictationOverlay_.follow(core_.dictation(), core_.whisper());

    // Applied before load(), so it is in force when Main.qml and its imports are fetched.
    refuseRemoteLoads(engine_);
    engine_.addImportPath(QStringLiteral("qrc:/"));
    // Initial properties reach the root object as it is created, so they must be set before
    // load(). They are pointers to members, which stay owned by this object.
    engine_.setInitialProperties({
        {QStringLiteral("rootGate"), QVariant::fromValue(&rootGate_)},
        {QStringLiteral("onboarding"), QVariant::fromValue(&onboarding_)},
        {QStringLiteral("permissionsGate"), QVariant::fromValue(&permissionsGate_)},
        {QStringLiteral("mainWindow"), QVariant::fromValue(&mainWindow_)},
        {QStringLiteral("menu"), QVariant::fromValue(&menu_)},
        {QStringLiteral("updater"), QVariant::fromValue(&updater_)},
    });
    engine_.load(QUrl(QStringLiteral("qrc:/Vesk/UI/qml/Main.qml")));
}

// show() covers a window that was closed, raise() one that lies behind others, and
// requestActivate() asks for the focus. If the QML failed to load there are no root objects and
// nothing happens.
void VeskApp::showWindow()
{
    for (QObject *root : engine_.rootObjects()) {
        if (auto *window = qobject_cast<QQuickWindow *>(root)) {
            window->show();
            window->raise();
            window->requestActivate();
        }
    }
}

// Factory handed to mainWindow_: each call makes a new view model that the caller owns. What must
// outlast a page, such as recordingSession_, importSession_ and speechModels_, is a member here
// and is passed to the page.
std::unique_ptr<QObject> VeskApp::makePage(AppSection section)
{
    switch (section) {
    case AppSection::profile:
        return std::make_unique<ProfileViewModel>(ProfileViewModel::Services{
            core_.auth(), core_.settings(), eventLoopTimers(), &QDateTime::currentDateTimeUtc});
    case AppSection::dictation:
        return std::make_unique<DictationViewModel>(DictationViewModel::Services{
            core_.dictation(), core_.settings(),
            {core_.dictationStore(), core_.whisper(), core_.cloud(), desktop_}});
    case AppSection::recording:
        return std::make_unique<RecordingViewModel>(RecordingViewModel::Services{
            core_.devices(), core_.recorder(), core_.recordings(), core_.transcriptionQueue(), recordingSession_,
            desktop_, eventLoopTimers(), core_.repository(), core_.analysisService(), core_.whisper(), core_.auth()});
    case AppSection::aiIntegrations:
        return std::make_unique<AIIntegrationsViewModel>(MCPRegistrar::Setup::system());
    case AppSection::imports:
        return std::make_unique<ImportsViewModel>(ImportsViewModel::Services{
            core_.imports(), core_.transcriptionQueue(), importSession_, importNotifications_, desktop_,
            core_.repository(), core_.analysisService(), core_.whisper(), core_.auth()});
    case AppSection::models:
        return std::make_unique<ModelsViewModel>(speechModels_);
    case AppSection::settings:
        return std::make_unique<SettingsViewModel>(SettingsViewModel::Services{
            core_.storage(), core_.whisper(), core_.settings(), core_.devices(), core_.recorder(), core_.vocabulary(),
            desktop_});
    // A section without a case gets no page, and the caller receives null.
    default:
        return nullptr;
    }
}

// Permissions may have changed while another application was in front, so they are read again on
// activation. The refresh comes before reviveDictation() so that dictation starts from the new
// answers.
void VeskApp::applicationStateChanged(Qt::ApplicationState state)
{
    // One probe serves every screen: the gate and the main window read the same manager.
    if (state != Qt::ApplicationActive)
        return;
    rootGate_.refreshPermissions();
    reviveDictation();
}

void VeskApp::reviveDictation()
{
    // Permissions granted or a sign-in meanwhile let dictation start.
    const DictationStateKind dictation = core_.dictation().state().kind;
    // Only these two states are restarted. Idle, recording, transcribing and limit reached are
    // left alone, so coming back to the window during a recording does not disturb it.
    if (dictation == DictationStateKind::error || dictation == DictationStateKind::disabled)
        core_.dictation().startMonitoring();
}

} // namespace vesk
