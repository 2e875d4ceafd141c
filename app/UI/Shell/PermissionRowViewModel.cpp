#include "UI/Shell/PermissionRowViewModel.h"

#include "Permissions/PermissionsManager.h"
#include "UI/Shell/AppSection.h"

namespace vesk {
namespace {

/// What a row shows of its grant, and the manager's signal for that grant.
struct RowInfo {
    const char *symbol;
    const char *title;
    const char *description;
    void (PermissionsManager::*changed)();
};

const RowInfo &rowInfo(PermissionKind kind)
{
    static constexpr RowInfo microphone{"mic.fill", "Microphone", "Required for recording meetings and dictation.",
                                        &PermissionsManager::microphoneChanged};
    static constexpr RowInfo screenRecording{"rectangle.dashed", "Screen & System Audio",
                                             "Captures audio from Zoom, Meet, and other apps.",
                                             &PermissionsManager::screenRecordingChanged};
    static constexpr RowInfo accessibility{"keyboard", "Accessibility",
                                           "Required for the dictation hotkey (hold Right Alt).",
                                           &PermissionsManager::accessibilityChanged};
    switch (kind) {
    case PermissionKind::microphone:
        return microphone;
    case PermissionKind::screenRecording:
        return screenRecording;
    case PermissionKind::accessibility:
        return accessibility;
    }
    return microphone;
}

} // namespace

PermissionRowViewModel::PermissionRowViewModel(PermissionKind kind, PermissionsManager &permissions,
                                               QObject *parent)
    : QObject(parent)
    , kind_(kind)
    , permissions_(permissions)
{
    connect(&permissions_, rowInfo(kind_).changed, this, &PermissionRowViewModel::statusChanged);
}

QString PermissionRowViewModel::iconSource() const
{
    return vesk::iconSource(QString::fromLatin1(rowInfo(kind_).symbol));
}

QString PermissionRowViewModel::title() const
{
    return QString::fromUtf8(rowInfo(kind_).title);
}

QString PermissionRowViewModel::description() const
{
    return QString::fromUtf8(rowInfo(kind_).description);
}

QString PermissionRowViewModel::grantedIconSource() const
{
    return vesk::iconSource(QStringLiteral("checkmark.circle.fill"));
}

PermissionRowViewModel::StatusArea PermissionRowViewModel::statusArea() const
{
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
