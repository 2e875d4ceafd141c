#pragma once

#include <QList>
#include <QNetworkAccessManager>
#include <QQmlApplicationEngine>
#include <QQmlError>

#include "Permissions/PermissionsManager.h"
#include "UI/AppMenuViewModel.h"
#include "UI/ImportNotifications.h"
#include "UI/MainWindowViewModel.h"
#include "UI/OnboardingViewModel.h"
#include "UI/PermissionsGateViewModel.h"
#include "UI/RootGateViewModel.h"
#include "UI/UpdaterViewModel.h"
#include "Updates/UpdateChecker.h"

class QQuickWindow;

namespace vesk {
class AppSettings;
}

namespace vesk::testing {

/// The application's one window as VeskApp builds it, for the screen tests: the shell's view
/// models with every permission granted and no update feed, and the pages of the sections that
/// `pages` makes. It shows onboarding unless the settings say it is done. Lives on the test's
/// thread; the settings outlive it.
class ShellWindow {
public:
    ShellWindow(AppSettings &settings, MainWindowViewModel::PageFactory pages);

    /// Loads the window; null when it did not load. The QML warnings collect in `warnings`.
    QQuickWindow *load();
    /// The view model of the page on screen.
    QObject *page() const { return window.page(); }

    PermissionsManager permissions;
    QNetworkAccessManager network;
    UpdateChecker checker;
    UpdaterViewModel updater;
    ImportNotifications notifications;
    RootGateViewModel gate;
    OnboardingViewModel onboarding;
    PermissionsGateViewModel permissionsGate;
    MainWindowViewModel window;
    AppMenuViewModel menu;
    QQmlApplicationEngine engine;
    QList<QQmlError> warnings;
};

} // namespace vesk::testing
