#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include "UI/Shell/PermissionRowViewModel.h"

namespace vesk {

class PermissionsManager;

/// The page between onboarding and the main window while a grant is missing: the three rows,
/// and a restart offer after a screen or accessibility request that has not led to a grant.
class PermissionsGateViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Created by the application")
    Q_PROPERTY(QString headerIconSource READ headerIconSource CONSTANT)
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString subtitle READ subtitle CONSTANT)
    Q_PROPERTY(vesk::PermissionRowViewModel *microphone READ microphone CONSTANT)
    Q_PROPERTY(vesk::PermissionRowViewModel *screen READ screen CONSTANT)
    Q_PROPERTY(vesk::PermissionRowViewModel *accessibility READ accessibility CONSTANT)
    Q_PROPERTY(bool needsRestart READ needsRestart NOTIFY needsRestartChanged)
    Q_PROPERTY(QString restartTitle READ restartTitle CONSTANT)

public:
    explicit PermissionsGateViewModel(PermissionsManager &permissions, QObject *parent = nullptr);

    QString headerIconSource() const;
    QString title() const { return QStringLiteral("Permissions Required"); }
    QString subtitle() const { return QStringLiteral("Vesk needs access to the following before you can continue."); }
    PermissionRowViewModel *microphone() { return &microphone_; }
    PermissionRowViewModel *screen() { return &screen_; }
    PermissionRowViewModel *accessibility() { return &accessibility_; }
    bool needsRestart() const;
    QString restartTitle() const { return QStringLiteral("Restart App to Apply Changes"); }

    Q_INVOKABLE void restart();

signals:
    void needsRestartChanged();

private:
    void reevaluateRestart();

    PermissionsManager &permissions_;
    PermissionRowViewModel microphone_;
    PermissionRowViewModel screen_;
    PermissionRowViewModel accessibility_;
    bool needsRestart_ = false;
};

} // namespace vesk
