#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include "Permissions/PermissionStatus.h"

namespace vesk {

class PermissionsManager;

/// One permission row: symbol, title, description, and what its status area shows
/// ("Grant" while not determined, "Open Settings" when denied, a check mark when granted).
class PermissionRowViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Created by the application")
    Q_PROPERTY(QString iconSource READ iconSource CONSTANT)
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString description READ description CONSTANT)
    Q_PROPERTY(QString grantLabel READ grantLabel CONSTANT)
    Q_PROPERTY(QString openSettingsLabel READ openSettingsLabel CONSTANT)
    Q_PROPERTY(QString grantedIconSource READ grantedIconSource CONSTANT)
    Q_PROPERTY(StatusArea statusArea READ statusArea NOTIFY statusChanged)
    Q_PROPERTY(bool granted READ granted NOTIFY statusChanged)

public:
    enum class StatusArea { GrantButton, OpenSettingsButton, GrantedMark };
    Q_ENUM(StatusArea)

    PermissionRowViewModel(PermissionKind kind, PermissionsManager &permissions, QObject *parent = nullptr);

    PermissionKind kind() const { return kind_; }
    QString iconSource() const;
    QString title() const;
    QString description() const;
    QString grantLabel() const { return QStringLiteral("Grant"); }
    QString openSettingsLabel() const { return QStringLiteral("Open Settings"); }
    QString grantedIconSource() const;
    StatusArea statusArea() const;
    bool granted() const;

    /// Asks for the grant (on Linux: marks it requested where that counts, then reads again).
    Q_INVOKABLE void grant();
    Q_INVOKABLE void openSettings();

signals:
    void statusChanged();

private:
    PermissionKind kind_;
    PermissionsManager &permissions_;
};

} // namespace vesk
