#pragma once

#include <QList>
#include <QNetworkAccessManager>
#include <QQmlApplicationEngine>
#include <QQmlError>
#include <QQuickWindow>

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

namespace vesk::testing {

/// The application's one window for the screen tests: the root gate, onboarding, the
/// permissions gate, the main window with the pages `pages` makes, the menu and an update
/// checker without a feed. The settings must already say whether onboarding was done; the
/// QML warnings of the window are collected.
struct MainWindowTestHarness {
    MainWindowTestHarness(PermissionsManager &permissions, AppSettings &settings,
                          MainWindowViewModel::PageFactory pages)
        : gate(permissions, settings)
        , permissionsGate(permissions)
        , window(permissions, updater, notifications, std::move(pages))
    {
    }

    /// Loads the window; none when it could not be made.
    QQuickWindow *load()
    {
        QObject::connect(&engine, &QQmlEngine::warnings, [this](const QList<QQmlError> &list) { warnings += list; });
        engine.addImportPath(QStringLiteral("qrc:/"));
        engine.setInitialProperties({{"rootGate", QVariant::fromValue(&gate)},
                                     {"onboarding", QVariant::fromValue(&onboarding)},
                                     {"permissionsGate", QVariant::fromValue(&permissionsGate)},
                                     {"mainWindow", QVariant::fromValue(&window)},
                                     {"menu", QVariant::fromValue(&menu)},
                                     {"updater", QVariant::fromValue(&updater)}});
        engine.load(QUrl(QStringLiteral("qrc:/Vesk/UI/qml/Main.qml")));
        return engine.rootObjects().isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(engine.rootObjects().first());
    }

    QNetworkAccessManager network;
    UpdateChecker checker{QUrl(), QStringLiteral("1.0.0"), &network};
    UpdaterViewModel updater{&checker};
    ImportNotifications notifications;
    RootGateViewModel gate;
    OnboardingViewModel onboarding{[this] { gate.completeOnboarding(); }};
    PermissionsGateViewModel permissionsGate;
    MainWindowViewModel window;
    AppMenuViewModel menu{updater, notifications, gate};
    QQmlApplicationEngine engine;
    QList<QQmlError> warnings;
};

} // namespace vesk::testing
