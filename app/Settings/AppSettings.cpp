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

} // namespace vesk
