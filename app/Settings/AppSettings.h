#pragma once

#include <optional>

#include <QObject>
#include <QString>
#include <QUrl>

#include "Settings/DictationHotkey.h"

namespace vesk {

/// Every key of the user's settings goes through here. The settings the services share, the
/// cloud service's base address and the dictation hotkey, are read ("stt.proxyBaseURL",
/// "dictation.hotkey") at construction, which writes nothing; every assignment writes its
/// key, and the change signal fires only when the value really changed. The settings that one
/// service owns are read and written at each call. Lives on the UI thread.
class AppSettings : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString proxyBaseURL READ proxyBaseURL WRITE setProxyBaseURL NOTIFY proxyBaseURLChanged)

public:
    static constexpr const char *proxyBaseURLKey = "stt.proxyBaseURL";
    static constexpr const char *dictationHotkeyKey = "dictation.hotkey";
    static constexpr const char *micGainKey = "micGain";
    static constexpr const char *selectedMicrophoneKey = "selectedMicrophoneUID";
    static constexpr const char *onboardingDoneKey = "onboardingDone";
    static constexpr const char *updateFeedURLKey = "updates.feedURL";
    static constexpr const char *userEmailKey = "auth.userEmail";
    static const QString defaultProxyBaseURL;

    explicit AppSettings(QObject *parent = nullptr);

    QString proxyBaseURL() const { return proxyBaseURL_; }
    void setProxyBaseURL(const QString &value);

    DictationHotkey dictationHotkey() const { return dictationHotkey_; }
    void setDictationHotkey(DictationHotkey value);

    /// The meeting recorder's microphone gain ("micGain"); 0 when none is stored.
    float micGain() const;
    void setMicGain(float gain);
    /// The microphone the user chose ("selectedMicrophoneUID"); none when no choice is stored.
    std::optional<QString> selectedMicrophoneUID() const;
    void setSelectedMicrophoneUID(const QString &uid);
    /// Whether the onboarding was completed once ("onboardingDone").
    bool onboardingDone() const;
    void setOnboardingDone();
    /// The update feed's address ("updates.feedURL"); empty by default.
    QUrl updateFeedURL() const;
    /// The signed-in account's e-mail, kept with its token across launches; the account manager
    /// owns it and notifies its own observers.
    std::optional<QString> userEmail() const;
    /// Writes the e-mail, or removes the key when there is none.
    void setUserEmail(const std::optional<QString> &email);

signals:
    void proxyBaseURLChanged();
    void dictationHotkeyChanged();

private:
    QString proxyBaseURL_;
    DictationHotkey dictationHotkey_;
};

} // namespace vesk
