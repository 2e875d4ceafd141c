#pragma once

#include <optional>

#include <QObject>
#include <QString>
#include <QStringList>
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
    static constexpr const char *onboardingResumeKey = "onboarding.resumeAfterPermissions";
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
    /// The application was relaunched from the onboarding's permissions step, which the next
    /// start's onboarding goes on from ("onboarding.resumeAfterPermissions").
    bool onboardingResumesAfterPermissions() const;
    void setOnboardingResumesAfterPermissions(bool resumes);
    /// The update feed's address ("updates.feedURL"); empty by default.
    QUrl updateFeedURL() const;
    /// The signed-in account's e-mail, kept with its token across launches; the account manager
    /// owns it and notifies its own observers.
    std::optional<QString> userEmail() const;
    /// Writes the e-mail, or removes the key when there is none.
    void setUserEmail(const std::optional<QString> &email);

    // The choices of the local model manager (WhisperTranscriber), which keeps their current
    // values and tells its observers itself: these only read what is stored (nothing when the
    // key is missing) and write at every call.
    static constexpr const char *selectedWhisperModelKey = "selectedWhisperModel";
    static constexpr const char *dictationLanguageKey = "dictationLanguage";
    static constexpr const char *whisperInitialPromptKey = "whisperInitialPrompt";
    static constexpr const char *preferredLanguageCodesKey = "preferredLanguageCodes";

    std::optional<QString> storedWhisperModel() const;
    void storeWhisperModel(const QString &id);
    std::optional<QString> storedDictationLanguage() const;
    void storeDictationLanguage(const QString &code);
    std::optional<QString> storedWhisperInitialPrompt() const;
    void storeWhisperInitialPrompt(const QString &prompt);
    /// The stored list; empty when it is missing or holds no text.
    QStringList storedPreferredLanguageCodes() const;
    void storePreferredLanguageCodes(const QStringList &codes);

    // The download sizes shown on the model cards, in megabytes: the setting
    // "whisper.modelSizeMB.<model id>" when it holds a whole number above 0, else `fallback`.
    static constexpr const char *whisperModelSizeKeyPrefix = "whisper.modelSizeMB.";
    qint64 whisperModelSizeMB(const QString &modelID, qint64 fallback) const;

    // Where the local speech models are downloaded from.
    static constexpr const char *whisperModelRepositoryURLKey = "whisper.modelRepositoryURL";
    static constexpr const char *fineTunedWhisperModelURLKey = "whisper.fineTunedModelURL";
    static const QUrl defaultWhisperModelRepositoryURL;
    static const QUrl defaultFineTunedWhisperModelURL;

    /// The model repository that a model's file is fetched from as
    /// "<repository>/resolve/main/<model id>.bin", unless the model has an address of its own.
    QUrl whisperModelRepositoryURL() const;
    /// The file of the fine-tuned Russian model.
    QUrl fineTunedWhisperModelURL() const;

signals:
    void proxyBaseURLChanged();
    void dictationHotkeyChanged();

private:
    QString proxyBaseURL_;
    DictationHotkey dictationHotkey_;
};

} // namespace vesk
