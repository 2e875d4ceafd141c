#pragma once

#include <functional>
#include <memory>

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

#include "Dictation/DictationRecorder.h"
#include "Dictation/MicGainProvider.h"
#include "Platform/Timer.h"
#include "UI/Onboarding/OnboardingAccountViewModel.h"
#include "UI/Onboarding/OnboardingHotkeyViewModel.h"
#include "UI/Onboarding/OnboardingStepRule.h"
#include "UI/Shell/PermissionRowViewModel.h"

namespace vesk {

class AppSettings;
class AuthManager;
class DesktopServices;
class DeviceManager;
class PermissionsManager;
class WhisperTranscriber;

/// The first-run screen: five steps in a fixed order (the permissions, signing in, the
/// address's verification, the account's approval, the hotkey and its test), a row of dots
/// for them, and the end of onboarding.
///
/// From the permissions step "Continue" picks the next step by the account's state
/// (onboarding_rule); a signed-in account whose state no fetch during this onboarding has
/// confirmed is fetched first. A sign-out by the service (a fetch whose token was refused)
/// takes the steps that need an account back to signing in. The relaunch offered after an
/// accessibility request leaves onboarding unfinished: the next start goes on from the step
/// after the permissions.
class OnboardingViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Created by the application")
    Q_PROPERTY(int stepIndex READ stepIndex NOTIFY stepChanged)
    Q_PROPERTY(QVariantList stepDots READ stepDots NOTIFY stepChanged)
    Q_PROPERTY(QString welcomeTitle READ welcomeTitle CONSTANT)
    Q_PROPERTY(QString welcomeSubtitle READ welcomeSubtitle CONSTANT)
    Q_PROPERTY(vesk::PermissionRowViewModel *microphone READ microphone CONSTANT)
    Q_PROPERTY(vesk::PermissionRowViewModel *screen READ screen CONSTANT)
    Q_PROPERTY(vesk::PermissionRowViewModel *accessibility READ accessibility CONSTANT)
    Q_PROPERTY(QString continueTitle READ continueTitle CONSTANT)
    Q_PROPERTY(bool continueChecking READ continueChecking NOTIFY continueCheckingChanged)
    Q_PROPERTY(bool relaunchVisible READ relaunchVisible NOTIFY relaunchVisibleChanged)
    Q_PROPERTY(QString relaunchTitle READ relaunchTitle CONSTANT)
    Q_PROPERTY(vesk::OnboardingAccountViewModel *account READ account CONSTANT)
    Q_PROPERTY(vesk::OnboardingHotkeyViewModel *hotkey READ hotkey CONSTANT)

public:
    struct Services {
        PermissionsManager &permissions;
        WhisperTranscriber &transcriber;
        DeviceManager &devices;
        AuthManager &auth;
        AppSettings &settings;
        DesktopServices &desktop;
        /// The hotkey test's recorder, recording as dictation does.
        DictationRecorder::Platform recorder;
        MicGainProvider micGain;
        TimerFactory timers;
        std::function<QDateTime()> now;
        /// Told true while the hotkey test listens for the key and false after: the global
        /// dictation must start nothing meanwhile.
        std::function<void(bool held)> dictationHeld;
    };

    /// `onDone` runs once, when the user finishes onboarding with "Get Started".
    OnboardingViewModel(Services services, std::function<void()> onDone, QObject *parent = nullptr);
    ~OnboardingViewModel() override;

    OnboardingStep step() const { return step_; }
    int stepIndex() const { return int(step_); }
    /// One entry per step, true when the dot is lit: the current step and those before it.
    QVariantList stepDots() const;
    QString welcomeTitle() const { return QStringLiteral("Welcome to Vesk"); }
    QString welcomeSubtitle() const
    {
        return QStringLiteral("Grant the permissions below to enable recording and dictation.");
    }
    PermissionRowViewModel *microphone() { return &microphone_; }
    PermissionRowViewModel *screen() { return &screen_; }
    PermissionRowViewModel *accessibility() { return &accessibility_; }
    QString continueTitle() const { return QStringLiteral("Continue"); }
    /// "Continue" waits for a fetch of the account.
    bool continueChecking() const { return continueChecking_; }
    /// Accessibility was asked for in this run and is still missing.
    bool relaunchVisible() const;
    QString relaunchTitle() const { return QStringLiteral("Quit & Relaunch to apply Accessibility"); }
    OnboardingAccountViewModel *account() { return &account_; }
    OnboardingHotkeyViewModel *hotkey() { return &hotkey_; }

    /// The screen came on screen: brings the account's state up to date once (or, after a
    /// relaunch from the permissions step, goes on to the next step).
    Q_INVOKABLE void appeared();
    Q_INVOKABLE void continueFromPermissions();
    Q_INVOKABLE void relaunch();
    /// "Get Started": the test stops and onboarding ends.
    Q_INVOKABLE void getStarted();

signals:
    void stepChanged();
    void continueCheckingChanged();
    void relaunchVisibleChanged();

private:
    void moveTo(OnboardingStep step);
    void signedInChanged();
    static QCoro::Task<> refreshOnAppearance(QPointer<OnboardingViewModel> self);
    static QCoro::Task<> fetchAndContinue(QPointer<OnboardingViewModel> self);

    Services services_;
    std::function<void()> onDone_;
    PermissionRowViewModel microphone_;
    PermissionRowViewModel screen_;
    PermissionRowViewModel accessibility_;
    OnboardingAccountViewModel account_;
    OnboardingHotkeyViewModel hotkey_;
    OnboardingStep step_ = OnboardingStep::permissions;
    bool appeared_ = false;
    bool done_ = false;
    /// A fetch during this onboarding answered for the account signed in now.
    bool accountFetched_ = false;
    bool continueChecking_ = false;
    bool relaunchVisible_ = false;
};

} // namespace vesk
