/*
 * Builds the window's view models over one permissions manager with a fake backend and loads
 * Main.qml with them. A test constructs it with its settings and page factory, then calls load()
 * once and works on the window it returns. The members are built from one another, so their order
 * of declaration is the order in which they must come to exist.
 */
#pragma once

#include <memory>

#include <QList>
#include <QNetworkAccessManager>
#include <QQmlApplicationEngine>
#include <QQmlError>
#include <QQuickWindow>

#include "Permissions/FakePermissionBackend.h"
#include "Permissions/PermissionsManager.h"
#include "Settings/AppSettings.h"
#include "UI/AppMenuViewModel.h"
#include "UI/ImportNotifications.h"
#include "UI/MainWindowViewModel.h"
#include "UI/OnboardingViewModel.h"
#include "UI/PermissionsGateViewModel.h"
#include "UI/RootGateViewModel.h"
#include "UI/UpdaterViewModel.h"
#include "Updates/UpdateChecker.h"

namespace vesk {

/// For the screens' tests: the application's window with its real shell (gates, sidebar, menu),
/// every permission granted and no update feed, showing the pages that `pages` makes.
struct MainWindowFixture {
    static std::unique_ptr<PermissionBackend> grantedEverything()
    {
        auto backend = std::make_unique<FakePermissionBackend>();
        // Set before the backend is handed over: afterwards the fixture keeps no pointer to it.
        backend->availability = {true, true, true};
        return backend;
    }

    // Only gate and window need the arguments; permissions, updater and notifications are declared
    // before them and so are already built here.
    MainWindowFixture(AppSettings &settings, MainWindowViewModel::PageFactory pages)
        : gate(permissions, settings)
        , window(permissions, updater, notifications, std::move(pages))
    {
    }

    /// Loads the window; null when it could not be made. QML warnings collect in `warnings`.
    QQuickWindow *load()
    {
        // Connected before the load, so that warnings raised while Main.qml is being created are
        // collected too.
        QObject::connect(&engine, &QQmlEngine::warnings, [this](const QList<QQmlError> &list) { warnings += list; });
        engine.addImportPath(QStringLiteral("qrc:/"));
        // Initial properties are applied when the root object is created, so they must be set
        // before load().
        engine.setInitialProperties({{"rootGate", QVariant::fromValue(&gate)},
                                     {"onboarding", QVariant::fromValue(&onboarding)},
                                     {"permissionsGate", QVariant::fromValue(&permissionsGate)},
                                     {"mainWindow", QVariant::fromValue(&window)},
                                     {"menu", QVariant::fromValue(&menu)},
                                     {"updater", QVariant::fromValue(&updater)}});
        engine.load(QUrl(QStringLiteral("qrc:/Vesk/UI/qml/Main.qml")));
        // Null also when the root object is something other than a QQuickWindow.
        return engine.rootObjects().isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(engine.rootObjects().first());
    }

    PermissionsManager permissions{grantedEverything()};
    QNetworkAccessManager network;
    UpdateChecker checker{QUrl(), QStringLiteral("1.0.0"), &network};
    UpdaterViewModel updater{&checker};
    ImportNotifications notifications;
    RootGateViewModel gate;
    OnboardingViewModel onboarding{[this] { gate.completeOnboarding(); }};
    PermissionsGateViewModel permissionsGate{permissions};
    MainWindowViewModel window;
    AppMenuViewModel menu{updater, notifications, gate};
    // Declared after the view models and so destroyed before them: the QML objects go while what
    // they are bound to still exists.
    QQmlApplicationEngine engine;
    QList<QQmlError> warnings;
};

} // namespace vesk
