/*
 * Keeps the application's settings in QSettings. The proxy address and the dictation hotkey are
 * loaded once by the constructor, held in members and announced by a signal when they change; the
 * other settings are read from the store on every call and change without a signal. Each QSettings
 * is built without arguments and finds its store by the organization and application names, so
 * these must be set before an AppSettings is created.
 */
#include "Settings/AppSettings.h"

#include <QSettings>

namespace vesk {

const QString AppSettings::defaultProxyBaseURL = QStringLiteral("https://api.getvesk.com");
const QUrl AppSettings::defaultWhisperModelRepositoryURL(QStringLiteral("https://huggingface.co/ggerganov/whisper.cpp"));
const QUrl AppSettings::defaultFineTunedWhisperModelURL(QStringLiteral(
    "https://huggingface.co/antony66/whisper-large-v3-russian-ggml-allquants/resolve/main/ggml-large-v3-russian-q4_1.bin"));

namespace {

// Keeps a missing key apart from a stored empty text: the first gives nullopt, the second an
// optional that holds an empty string.
std::optional<QString> storedText(const char *key)
{
    const QVariant value = QSettings().value(QLatin1String(key));
    if (!value.isValid())
        return std::nullopt;
    return value.toString();
}

QUrl urlSetting(const char *key, const QUrl &fallback)
{
    const QUrl stored(QSettings().value(QLatin1String(key)).toString());
    // A missing key reads as empty text and so ends at the fallback, as does text that QUrl can't
    // parse.
    return stored.isValid() && !stored.isEmpty() ? stored : fallback;
}

} // namespace

AppSettings::AppSettings(QObject *parent)
    : QObject(parent)
{
    QSettings settings;
    const QVariant storedURL = settings.value(QLatin1String(proxyBaseURLKey));
    // Only a missing key brings in the default; an empty address that was stored stays empty.
    proxyBaseURL_ = storedURL.isValid() ? storedURL.toString() : defaultProxyBaseURL;
    // A stored text that matches no hotkey falls back to rightOption, so the member always has a
    // usable value.
    dictationHotkey_ = dictationHotkeyFromRawValue(settings.value(QLatin1String(dictationHotkeyKey)).toString())
                           .value_or(DictationHotkey::rightOption);
}

void AppSettings::setProxyBaseURL(const QString &value)
{
    // Compared before the member is overwritten. The value is written to the store even when it is
    // unchanged, which turns a default into a stored choice. The signal comes last, so a listener
    // that reads back finds the new value in both the member and the store.
    const bool changed = value != proxyBaseURL_;
    proxyBaseURL_ = value;
    QSettings().setValue(QLatin1String(proxyBaseURLKey), value);
    if (changed)
        emit proxyBaseURLChanged();
}

void AppSettings::setDictationHotkey(DictationHotkey value)
{
    const bool changed = value != dictationHotkey_;
    dictationHotkey_ = value;
    QSettings().setValue(QLatin1String(dictationHotkeyKey), rawValue(value));
    if (changed)
        emit dictationHotkeyChanged();
}

float AppSettings::micGain() const
{
    // Gives 0 when no gain was stored or the stored text is not a number.
    return QSettings().value(QLatin1String(micGainKey)).toFloat();
}

void AppSettings::setMicGain(float gain)
{
    QSettings().setValue(QLatin1String(micGainKey), gain);
}

std::optional<QString> AppSettings::selectedMicrophoneUID() const
{
    return storedText(selectedMicrophoneKey);
}

void AppSettings::setSelectedMicrophoneUID(const QString &uid)
{
    QSettings().setValue(QLatin1String(selectedMicrophoneKey), uid);
}

bool AppSettings::onboardingDone() const
{
    return QSettings().value(QLatin1String(onboardingDoneKey), false).toBool();
}

void AppSettings::setOnboardingDone()
{
    QSettings().setValue(QLatin1String(onboardingDoneKey), true);
}

bool AppSettings::onboardingResumesAfterPermissions() const
{
    return QSettings().value(QLatin1String(onboardingResumeKey), false).toBool();
}

void AppSettings::setOnboardingResumesAfterPermissions(bool resumes)
{
    // False is kept as a missing key, which the getter reads as false.
    if (resumes)
        QSettings().setValue(QLatin1String(onboardingResumeKey), true);
    else
        QSettings().remove(QLatin1String(onboardingResumeKey));
}

QUrl AppSettings::updateFeedURL() const
{
    // Has no default, unlike the model addresses below: without a stored value the result is an
    // empty QUrl, which callers have to expect.
    return QUrl(QSettings().value(QLatin1String(updateFeedURLKey)).toString());
}

std::optional<QString> AppSettings::storedWhisperModel() const
{
    return storedText(selectedWhisperModelKey);
}

void AppSettings::storeWhisperModel(const QString &id)
{
    QSettings().setValue(QLatin1String(selectedWhisperModelKey), id);
}

std::optional<QString> AppSettings::storedDictationLanguage() const
{
    return storedText(dictationLanguageKey);
}

void AppSettings::storeDictationLanguage(const QString &code)
{
    QSettings().setValue(QLatin1String(dictationLanguageKey), code);
}

std::optional<QString> AppSettings::storedWhisperInitialPrompt() const
{
    return storedText(whisperInitialPromptKey);
}

void AppSettings::storeWhisperInitialPrompt(const QString &prompt)
{
    QSettings().setValue(QLatin1String(whisperInitialPromptKey), prompt);
}

QStringList AppSettings::storedPreferredLanguageCodes() const
{
    // The settings file keeps a list of one as plain text, and it reads back as such.
    const QVariant value = QSettings().value(QLatin1String(preferredLanguageCodesKey));
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList();
    // A stored list of just "en" comes back as the text "en" and is wrapped into a list again.
    // Empty text gives an empty list, not a list with one empty code; a missing key falls through
    // to the same result.
    if (value.typeId() == QMetaType::QString && !value.toString().isEmpty())
        return {value.toString()};
    return {};
}

void AppSettings::storePreferredLanguageCodes(const QStringList &codes)
{
    QSettings().setValue(QLatin1String(preferredLanguageCodesKey), codes);
}

qint64 AppSettings::whisperModelSizeMB(const QString &modelID, qint64 fallback) const
{
    bool isNumber = false;
    // Each model has its own key, the prefix followed by its ID. The value is parsed from text, so
    // "574" gives 574, while "574 MB", a missing key, 0 or a negative number gives the fallback.
    const qint64 stored =
        QSettings().value(QLatin1String(whisperModelSizeKeyPrefix) + modelID).toString().toLongLong(&isNumber);
    return isNumber && stored > 0 ? stored : fallback;
}

QUrl AppSettings::whisperModelRepositoryURL() const
{
    return urlSetting(whisperModelRepositoryURLKey, defaultWhisperModelRepositoryURL);
}

QUrl AppSettings::fineTunedWhisperModelURL() const
{
    return urlSetting(fineTunedWhisperModelURLKey, defaultFineTunedWhisperModelURL);
}

std::optional<QString> AppSettings::userEmail() const
{
    const QVariant stored = QSettings().value(QLatin1String(userEmailKey));
    if (!stored.isValid())
        return std::nullopt;
    return stored.toString();
}

void AppSettings::setUserEmail(const std::optional<QString> &email)
{
    QSettings settings;
    // nullopt removes the key, so userEmail() then returns nullopt; storing an empty text instead
    // would count as an email being present.
    if (email)
        settings.setValue(QLatin1String(userEmailKey), *email);
    else
        settings.remove(QLatin1String(userEmailKey));
}

} // namespace vesk
