#pragma once

#include <QAccessible>
#include <QList>
#include <QNetworkAccessManager>
#include <QQmlApplicationEngine>
#include <QQmlError>

#include "Cloud/AuthManager.h"
#include "Permissions/PermissionsManager.h"
#include "UI/Imports/ImportNotifications.h"
#include "UI/Shell/AppMenuViewModel.h"
#include "UI/Shell/MainWindowViewModel.h"
#include "UI/Shell/PermissionsGateViewModel.h"
#include "UI/Shell/RootGateViewModel.h"
#include "UI/Shell/UpdaterViewModel.h"
#include "Updates/UpdateChecker.h"
#include "testing/OnboardingFixture.h"

class QQuickWindow;

namespace vesk {
class AppSettings;
}

namespace vesk::testing {

/// The application's one window as VeskApp builds it, for the screen tests: the shell's view
/// models with every permission granted and no update feed, and the pages of the sections that
/// `pages` makes. It shows onboarding, on an account of its own that is signed out, unless the
/// settings say it is done. Lives on the test's thread; the settings outlive it.
class ShellWindow {
    /// Deletes what the shell's view models handed to deleteLater (the page on screen) as the
    /// shell goes, not after the test has ended: the page uses the test's services to its end.
    /// First, so that it goes last.
    struct PendingDeletes {
        ~PendingDeletes();
    } pendingDeletes_;

public:
    ShellWindow(AppSettings &settings, MainWindowViewModel::PageFactory pages);

    /// Loads the window; null when it did not load. The QML warnings collect in `warnings`.
    QQuickWindow *load();
    /// Waits until the loaded `window` is on screen and presses the sidebar entry `section` as a
    /// screen reader would; the window's accessible root, or null when the window did not show
    /// or the entry did not appear within five seconds.
    static QAccessibleInterface *openSection(QQuickWindow *window, const QString &section);
    /// The view model of the page on screen.
    QObject *page() const { return window.page(); }

    PermissionsManager permissions;
    QNetworkAccessManager network;
    AuthManager onboardingAccount;
    UpdateChecker checker;
    UpdaterViewModel updater;
    ImportNotifications notifications;
    RootGateViewModel gate;
    OnboardingFixture onboarding;
    PermissionsGateViewModel permissionsGate;
    MainWindowViewModel window;
    AppMenuViewModel menu;
    QQmlApplicationEngine engine;
    QList<QQmlError> warnings;
};

} // namespace vesk::testing
