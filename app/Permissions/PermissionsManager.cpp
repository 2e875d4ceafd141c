/*
 * Turns what the backend reports into three stored statuses and signals those that change. The
 * constructor, an answer from the background and an accessibility request all lead to refresh(),
 * the one place that writes the statuses. The two session flags grant nothing; they decide whether
 * a missing grant reads as denied or as not determined yet.
 */
#include "Permissions/PermissionsManager.h"

namespace vesk {

PermissionsManager::PermissionsManager(std::unique_ptr<PermissionBackend> backend, QObject *parent)
    : QObject(parent)
    , backend_(std::move(backend))
{
    // An answer that comes in the background is read on this object's thread.
    backend_->setChangeListener(
        [this] { QMetaObject::invokeMethod(this, &PermissionsManager::refresh, Qt::QueuedConnection); });
    // Runs after the listener is set, because its probe() may start a background question whose
    // answer must find the listener in place.
    refresh();
}

PermissionStatus PermissionsManager::status(PermissionKind kind) const
{
    switch (kind) {
    case PermissionKind::microphone:
        return microphone_;
    case PermissionKind::screenRecording:
        return screenRecording_;
    case PermissionKind::accessibility:
        return accessibility_;
    }
    return PermissionStatus::notDetermined;
}

bool PermissionsManager::allPermissionsGranted() const
{
    return microphone_ == PermissionStatus::granted && screenRecording_ == PermissionStatus::granted
        && accessibility_ == PermissionStatus::granted;
}

void PermissionsManager::setScreenRequestedThisSession(bool requested)
{
    if (requested == screenRequestedThisSession_)
        return;
    // Does not touch the status: a missing grant turns from notDetermined to denied at the next
    // refresh().
    screenRequestedThisSession_ = requested;
    emit screenRequestedThisSessionChanged();
}

void PermissionsManager::refresh()
{
    const PermissionAvailability available = backend_->probe();
    // Taken before the fields change, so several changes in one pass give at most one signal for
    // the whole.
    const bool wasAllGranted = allPermissionsGranted();
    const auto ungranted = [](bool requested) {
        return requested ? PermissionStatus::denied : PermissionStatus::notDetermined;
    };

    // The microphone has no "not asked yet" state: without the grant it is denied at once. Each
    // signal goes out before the next field is updated, so a directly connected slot can still
    // read the old value of a later one.
    assign(microphone_, available.microphone ? PermissionStatus::granted : PermissionStatus::denied,
           &PermissionsManager::microphoneChanged);
    assign(screenRecording_,
           available.systemAudio ? PermissionStatus::granted : ungranted(screenRequestedThisSession_),
           &PermissionsManager::screenRecordingChanged);
    assign(accessibility_,
           available.keyboardControl ? PermissionStatus::granted : ungranted(accessibilityRequestedThisSession_),
           &PermissionsManager::accessibilityChanged);

    if (allPermissionsGranted() != wasAllGranted)
        emit allPermissionsGrantedChanged();
}

void PermissionsManager::requestAccessibility()
{
    if (!accessibilityRequestedThisSession_) {
        // Set before refresh(), so a grant still missing reads as denied within this same call.
        accessibilityRequestedThisSession_ = true;
        emit accessibilityRequestedThisSessionChanged();
    }
    refresh();
}

void PermissionsManager::openSettings(PermissionKind kind)
{
    backend_->openSettings(kind);
}

void PermissionsManager::quitAndRelaunch()
{
    backend_->relaunchApplication();
}

void PermissionsManager::assign(PermissionStatus &field, PermissionStatus value,
                                void (PermissionsManager::*changed)())
{
    if (field == value)
        return;
    // Stored before the signal, so a slot that reads the status gets the new value.
    field = value;
    emit(this->*changed)();
}

} // namespace vesk
