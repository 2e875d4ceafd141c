#pragma once

#include <memory>

#include <QDBusConnection>

#include <spdlog/logger.h>

#include "UI/Controls/DesktopServices.h"

namespace vesk {

/// The desktop's own services: QClipboard, the file manager's D-Bus interface
/// (org.freedesktop.FileManager1.ShowItems) for revealing a file, QDesktopServices for the rest.
class SystemDesktopServices final : public DesktopServices {
public:
    /// `bus` is where the file manager is looked for: the session bus in the application.
    explicit SystemDesktopServices(QDBusConnection bus = QDBusConnection::sessionBus());

    void copyText(const QString &text) override;
    /// Asks the file manager without waiting for it; when the call fails (no file manager
    /// speaks the interface) the folder is opened instead.
    void revealFile(const std::filesystem::path &file) override;
    void openFolder(const std::filesystem::path &folder) override;
    void openUrl(const QUrl &url) override;

private:
    QDBusConnection bus_;
    std::shared_ptr<spdlog::logger> log_;
};

} // namespace vesk
