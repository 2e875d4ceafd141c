/*
 * Presents one permission as a row: the kind fixed at construction picks the icon, the texts and
 * what the grant action does, while the status is read from the PermissionsManager on each call.
 * No status is cached here, so the manager's change signal, passed on as statusChanged, is what
 * tells a view to read it again. The manager is held by reference and must outlive the row.
 */
#include "UI/PermissionRowViewModel.h"

#include "Permissions/PermissionsManager.h"
#include "UI/AppSection.h"

namespace vesk {

PermissionRowViewModel::PermissionRowViewModel(PermissionKind kind, PermissionsManager &permissions,
                                               QObject *parent)
    : QObject(parent)
    , kind_(kind)
    , permissions_(permissions)
{
    // Forwards just the signal of this row's own kind, so a microphone change does not make an
    // accessibility row re-read its status.
    switch (kind_) {
    case PermissionKind::microphone:
        connect(&permissions_, &PermissionsManager::microphoneChanged, this, &PermissionRowViewModel::statusChanged);
        break;
    case PermissionKind::screenRecording:
        connect(&permissions_, &PermissionsManager::screenRecordingChanged, this,
                &PermissionRowViewModel::statusChanged);
        break;
    case PermissionKind::accessibility:
        connect(&permissions_, &PermissionsManager::accessibilityChanged, this,
                &PermissionRowViewModel::statusChanged);
        break;
    }
}

QString PermissionRowViewModel::iconSource() const
{
    switch (kind_) {
    case PermissionKind::microphone:
        // The vesk:: qualifier is needed: inside this method the plain name finds the member
        // itself, which takes no argument.
        return vesk::iconSource(QStringLiteral("mic.fill"));
    case PermissionKind::screenRecording:
        return vesk::iconSource(QStringLiteral("rectangle.dashed"));
    case PermissionKind::accessibility:
        return vesk::iconSource(QStringLiteral("keyboard"));
    }
    // Reached only when kind_ holds a value not handled above; the icon source is then empty.
    return {};
}

QString PermissionRowViewModel::title() const
{
    switch (kind_) {
    case PermissionKind::microphone:
        return QStringLiteral("Microphone");
    case PermissionKind::screenRecording:
        return QStringLiteral("Screen & System Audio");
    case PermissionKind::accessibility:
        return QStringLiteral("Accessibility");
    }
    return {};
}

QString PermissionRowViewModel::description() const
{
    switch (kind_) {
    case PermissionKind::microphone:
        return QStringLiteral("Required for recording meetings and dictation.");
    case PermissionKind::screenRecording:
        return QStringLiteral("Captures audio from Zoom, Meet, and other apps.");
    case PermissionKind::accessibility:
        return QStringLiteral("Required for the dictation hotkey (hold Right Alt).");
    }
    return {};
}

QString PermissionRowViewModel::grantedIconSource() const
{
    return vesk::iconSource(QStringLiteral("checkmark.circle.fill"));
}

PermissionRowViewModel::StatusArea PermissionRowViewModel::statusArea() const
{
    // Maps the live status to one control: denied, for example, gives OpenSettingsButton here
    // while granted() returns false.
    switch (permissions_.status(kind_)) {
    case PermissionStatus::notDetermined:
        return StatusArea::GrantButton;
    case PermissionStatus::denied:
        return StatusArea::OpenSettingsButton;
    case PermissionStatus::granted:
        return StatusArea::GrantedMark;
    }
    return StatusArea::GrantButton;
}

bool PermissionRowViewModel::granted() const
{
    return permissions_.status(kind_) == PermissionStatus::granted;
}

void PermissionRowViewModel::grant()
{
    switch (kind_) {
    case PermissionKind::microphone:
        permissions_.refresh();
        break;
    case PermissionKind::screenRecording:
        // Set before refresh(), so that the refresh already runs with the flag on.
        permissions_.setScreenRequestedThisSession(true);
        permissions_.refresh();
        break;
    case PermissionKind::accessibility:
        permissions_.requestAccessibility();
        break;
    }
}

void PermissionRowViewModel::openSettings()
{
    permissions_.openSettings(kind_);
}

} // namespace vesk
