#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace vesk {

class ImportNotifications;
class RootGateViewModel;
class UpdaterViewModel;

/// The application's menu commands: the update check, the import of a media file, Quit.
class AppMenuViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Created by the application")
    Q_PROPERTY(QString applicationMenuTitle READ applicationMenuTitle CONSTANT)
    Q_PROPERTY(QString checkForUpdatesTitle READ checkForUpdatesTitle CONSTANT)
    Q_PROPERTY(bool canCheckForUpdates READ canCheckForUpdates NOTIFY canCheckForUpdatesChanged)
    Q_PROPERTY(QString quitTitle READ quitTitle CONSTANT)
    Q_PROPERTY(QString fileMenuTitle READ fileMenuTitle CONSTANT)
    Q_PROPERTY(QString importTitle READ importTitle CONSTANT)
    Q_PROPERTY(QString importShortcut READ importShortcut CONSTANT)
    Q_PROPERTY(QString downloadTitle READ downloadTitle CONSTANT)
    Q_PROPERTY(QString closeTitle READ closeTitle CONSTANT)

public:
    /// The import command works only while `gate` shows the main window.
    AppMenuViewModel(UpdaterViewModel &updater, ImportNotifications &notifications, const RootGateViewModel &gate,
                     QObject *parent = nullptr);

    QString applicationMenuTitle() const { return QStringLiteral("Vesk"); }
    QString checkForUpdatesTitle() const { return QStringLiteral("Check for Updates\u2026"); }
    bool canCheckForUpdates() const;
    QString quitTitle() const { return QStringLiteral("Quit Vesk"); }
    QString fileMenuTitle() const { return QStringLiteral("File"); }
    QString importTitle() const { return QStringLiteral("Import for Transcription\u2026"); }
    QString importShortcut() const { return QStringLiteral("Ctrl+Shift+O"); }
    /// The buttons of the outcome of a user-initiated update check.
    QString downloadTitle() const { return QStringLiteral("Download"); }
    QString closeTitle() const { return QStringLiteral("Close"); }

    Q_INVOKABLE void checkForUpdates();
    /// Switches to the imports section now and opens its file chooser on a later turn; does
    /// nothing while onboarding or the permissions gate is shown.
    Q_INVOKABLE void importForTranscription();
    Q_INVOKABLE void quit();

signals:
    void canCheckForUpdatesChanged();

private:
    UpdaterViewModel &updater_;
    ImportNotifications &notifications_;
    const RootGateViewModel &gate_;
};

} // namespace vesk
