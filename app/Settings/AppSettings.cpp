#include "Settings/AppSettings.h"

#include <QSettings>

namespace vesk {

const QString AppSettings::defaultProxyBaseURL = QStringLiteral("https://api.getvesk.com");

AppSettings::AppSettings(QObject *parent)
    : QObject(parent)
{
    QSettings settings;
    const QVariant storedURL = settings.value(QLatin1String(proxyBaseURLKey));
    proxyBaseURL_ = storedURL.isValid() ? storedURL.toString() : defaultProxyBaseURL;
    dictationHotkey_ = dictationHotkeyFromRawValue(settings.value(QLatin1String(dictationHotkeyKey)).toString())
                           .value_or(DictationHotkey::rightOption);
}

void AppSettings::setProxyBaseURL(const QString &value)
{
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
    return QSettings().value(QLatin1String(micGainKey)).toFloat();
}

void AppSettings::setMicGain(float gain)
{
    QSettings().setValue(QLatin1String(micGainKey), gain);
}

std::optional<QString> AppSettings::selectedMicrophoneUID() const
{
    const QVariant stored = QSettings().value(QLatin1String(selectedMicrophoneKey));
    if (!stored.isValid())
        return std::nullopt;
    return stored.toString();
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

QUrl AppSettings::updateFeedURL() const
{
    return QUrl(QSettings().value(QLatin1String(updateFeedURLKey)).toString());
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
    if (email)
        settings.setValue(QLatin1String(userEmailKey), *email);
    else
        settings.remove(QLatin1String(userEmailKey));
}

} // namespace vesk
