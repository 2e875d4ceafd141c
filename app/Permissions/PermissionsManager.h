#pragma once

#include <memory>

#include <QObject>

#include "Permissions/PermissionBackend.h"
#include "Permissions/PermissionStatus.h"

namespace vesk {

/// The observable state of the microphone, screen & system audio and accessibility grants.
///
/// Linux has no per-application grants, so a grant reads `granted` when the desktop offers what
/// it stands for (PermissionAvailability); the backend may report a change by itself, which is
/// read as a refresh(). The microphone reads `denied` otherwise. Screen
/// recording and accessibility read `notDetermined` until they were requested in this run and
/// `denied` after that. Every property changes only when its value changes. UI thread only.
class PermissionsManager : public QObject {
    Q_OBJECT

public:
    explicit PermissionsManager(std::unique_ptr<PermissionBackend> backend, QObject *parent = nullptr);

    PermissionStatus microphone() const { return microphone_; }
    PermissionStatus screenRecording() const { return screenRecording_; }
    PermissionStatus accessibility() const { return accessibility_; }
    PermissionStatus status(PermissionKind kind) const;
    bool screenRequestedThisSession() const { return screenRequestedThisSession_; }
    bool accessibilityRequestedThisSession() const { return accessibilityRequestedThisSession_; }
    bool allPermissionsGranted() const;

    void setScreenRequestedThisSession(bool requested);

    /// Reads the three grants again.
    void refresh();
    /// Marks accessibility as requested in this run, then reads the grants again.
    void requestAccessibility();
    void openSettings(PermissionKind kind);
    /// Starts a new instance and ends this one, so that grants given meanwhile take effect.
    void quitAndRelaunch();

signals:
    void microphoneChanged();
    void screenRecordingChanged();
    void accessibilityChanged();
    void screenRequestedThisSessionChanged();
    void accessibilityRequestedThisSessionChanged();
    /// Emitted when allPermissionsGranted() turns.
    void allPermissionsGrantedChanged();

private:
    void assign(PermissionStatus &field, PermissionStatus value, void (PermissionsManager::*changed)());

    std::unique_ptr<PermissionBackend> backend_;
    PermissionStatus microphone_ = PermissionStatus::notDetermined;
    PermissionStatus screenRecording_ = PermissionStatus::notDetermined;
    PermissionStatus accessibility_ = PermissionStatus::notDetermined;
    bool screenRequestedThisSession_ = false;
    bool accessibilityRequestedThisSession_ = false;
};

} // namespace vesk
