#pragma once

#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

namespace vesk {

class UpdateChecker;
struct UpdateInfo;

/// What the menu and the sidebar show of update checks: whether a check can start, and an
/// update that a background check found and the user has not acted on yet. Starts the hourly
/// schedule of its checker. A user-initiated check never raises the notice; it reports its
/// outcome through `checkResult` instead.
class UpdaterViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Created by the application")
    Q_PROPERTY(bool canCheckForUpdates READ canCheckForUpdates NOTIFY canCheckForUpdatesChanged)
    Q_PROPERTY(bool updateAvailable READ updateAvailable WRITE setUpdateAvailable NOTIFY updateAvailableChanged)
    Q_PROPERTY(QString availableVersion READ availableVersion NOTIFY availableVersionChanged)
    Q_PROPERTY(QString checkResult READ checkResult NOTIFY checkResultChanged)
    Q_PROPERTY(QUrl downloadUrl READ downloadUrl NOTIFY checkResultChanged)
    Q_PROPERTY(bool hasDownload READ hasDownload NOTIFY checkResultChanged)

public:
    static constexpr int automaticCheckIntervalSeconds = 3600;

    explicit UpdaterViewModel(UpdateChecker *checker, QObject *parent = nullptr);

    bool canCheckForUpdates() const { return canCheckForUpdates_; }
    bool updateAvailable() const { return updateAvailable_; }
    void setUpdateAvailable(bool available);
    QString availableVersion() const { return availableVersion_; }
    QString checkResult() const;
    QUrl downloadUrl() const;
    bool hasDownload() const { return !downloadUrl().isEmpty(); }

    /// The user asked for a check (menu or update notice): clears the notice, then checks.
    Q_INVOKABLE void checkForUpdates();
    /// A silent check, made each time the root view comes on screen.
    Q_INVOKABLE void checkInBackground();
    Q_INVOKABLE void openDownload();

signals:
    void canCheckForUpdatesChanged();
    void updateAvailableChanged();
    void availableVersionChanged();
    void checkResultChanged();

private:
    void updateFound(const UpdateInfo &update, bool userInitiated);
    void mirrorCanCheck();

    UpdateChecker *checker_;
    bool canCheckForUpdates_ = false;
    bool updateAvailable_ = false;
    QString availableVersion_;
};

} // namespace vesk
