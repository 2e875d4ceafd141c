#pragma once

#include <QObject>
#include <QString>

#include "Settings/DictationHotkey.h"

namespace vesk {

/// The settings the services share: the cloud service's base address and the dictation
/// hotkey. Read from the user's settings ("stt.proxyBaseURL", "dictation.hotkey") at
/// construction, which writes nothing; every assignment writes its key, and the change
/// signal fires only when the value really changed. Lives on the UI thread.
class AppSettings : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString proxyBaseURL READ proxyBaseURL WRITE setProxyBaseURL NOTIFY proxyBaseURLChanged)

public:
    static constexpr const char *proxyBaseURLKey = "stt.proxyBaseURL";
    static constexpr const char *dictationHotkeyKey = "dictation.hotkey";
    static const QString defaultProxyBaseURL;

    explicit AppSettings(QObject *parent = nullptr);

    QString proxyBaseURL() const { return proxyBaseURL_; }
    void setProxyBaseURL(const QString &value);

    DictationHotkey dictationHotkey() const { return dictationHotkey_; }
    void setDictationHotkey(DictationHotkey value);

signals:
    void proxyBaseURLChanged();
    void dictationHotkeyChanged();

private:
    QString proxyBaseURL_;
    DictationHotkey dictationHotkey_;
};

} // namespace vesk
