#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace vesk {

class AppSettings;
class PermissionsManager;

/// Decides what the application window shows: onboarding until it was completed once, then
/// the permissions gate while any grant is missing, then the main window.
class RootGateViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Created by the application")
    Q_PROPERTY(Branch branch READ branch NOTIFY branchChanged)

public:
    enum class Branch { Onboarding, PermissionsGate, MainWindow };
    Q_ENUM(Branch)

    RootGateViewModel(PermissionsManager &permissions, AppSettings &settings, QObject *parent = nullptr);

    Branch branch() const;
    bool onboardingDone() const { return onboardingDone_; }

    /// The onboarding's completion: stores "onboardingDone" as true.
    Q_INVOKABLE void completeOnboarding();
    /// The window came on screen, or the application became active: read the grants again.
    Q_INVOKABLE void refreshPermissions();

signals:
    void branchChanged();

private:
    void reevaluate();

    PermissionsManager &permissions_;
    AppSettings &settings_;
    bool onboardingDone_;
    Branch branch_;
};

} // namespace vesk
