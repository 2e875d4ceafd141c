#pragma once

#include <optional>

#include <QDBusConnection>
#include <QObject>
#include <QString>

namespace vesk {

/// Keeps the display from going to sleep while idle, through the desktop's screen saver
/// (org.freedesktop.ScreenSaver Inhibit and UnInhibit) on the given bus. Without a bus or
/// a screen saver nothing happens. Calls never wait for the screen saver's answer.
class ScreenSaverInhibitor : public QObject {
    Q_OBJECT

public:
    explicit ScreenSaverInhibitor(QDBusConnection bus, QObject *parent = nullptr);
    ~ScreenSaverInhibitor() override;

    void prevent(const QString &reason);
    void allow();

private:
    void release(uint cookie);

    QDBusConnection bus_;
    bool preventing_ = false;
    int request_ = 0;
    /// The screen saver's cookie for the running inhibition, once it answered.
    std::optional<uint> cookie_;
};

} // namespace vesk
