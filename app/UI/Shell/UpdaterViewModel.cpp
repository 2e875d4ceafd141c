#include "UI/Shell/UpdaterViewModel.h"

#include <chrono>

#include <QDesktopServices>

#include "Updates/UpdateChecker.h"

namespace vesk {

UpdaterViewModel::UpdaterViewModel(UpdateChecker *checker, QObject *parent)
    : QObject(parent)
    , checker_(checker)
{
    checker_->setAutomaticCheckInterval(std::chrono::seconds(automaticCheckIntervalSeconds));
    connect(checker_, &UpdateChecker::canCheckForUpdatesChanged, this, &UpdaterViewModel::mirrorCanCheck,
            Qt::QueuedConnection);
    connect(checker_, &UpdateChecker::updateFound, this, &UpdaterViewModel::updateFound);
    connect(checker_, &UpdateChecker::userMessageChanged, this, &UpdaterViewModel::checkResultChanged);
    QMetaObject::invokeMethod(this, &UpdaterViewModel::mirrorCanCheck, Qt::QueuedConnection);
}

void UpdaterViewModel::setUpdateAvailable(bool available)
{
    if (available == updateAvailable_)
        return;
    updateAvailable_ = available;
    emit updateAvailableChanged();
}

QString UpdaterViewModel::checkResult() const
{
    return checker_->userMessage();
}

QUrl UpdaterViewModel::downloadUrl() const
{
    return checker_->userDownloadUrl();
}

void UpdaterViewModel::checkForUpdates()
{
    setUpdateAvailable(false);
    checker_->checkForUpdates();
}

void UpdaterViewModel::checkInBackground()
{
    checker_->checkForUpdatesInBackground();
}

void UpdaterViewModel::openDownload()
{
    if (downloadUrl().isValid())
        QDesktopServices::openUrl(downloadUrl());
}

void UpdaterViewModel::updateFound(const UpdateInfo &update, bool userInitiated)
{
    if (userInitiated)
        return;
    // Queued with this object as context: dropped if it is gone by then.
    QMetaObject::invokeMethod(
        this,
        [this, version = update.version] {
            if (version != availableVersion_) {
                availableVersion_ = version;
                emit availableVersionChanged();
            }
            setUpdateAvailable(true);
        },
        Qt::QueuedConnection);
}

void UpdaterViewModel::mirrorCanCheck()
{
    const bool canCheck = checker_->canCheckForUpdates();
    if (canCheck == canCheckForUpdates_)
        return;
    canCheckForUpdates_ = canCheck;
    emit canCheckForUpdatesChanged();
}

} // namespace vesk
