#pragma once

#include <filesystem>

#include <QString>
#include <QUrl>

namespace vesk {

/// What the screens ask of the desktop: the clipboard, the file manager and the browser.
/// Screens take it by reference so that tests can hand them FakeDesktopServices.
class DesktopServices {
public:
    virtual ~DesktopServices() = default;

    /// Puts plain text on the clipboard.
    virtual void copyText(const QString &text) = 0;
    /// Shows the file selected in the file manager; without one that can, opens its folder.
    virtual void revealFile(const std::filesystem::path &file) = 0;
    /// Opens a folder in the file manager.
    virtual void openFolder(const std::filesystem::path &folder) = 0;
    /// Opens a web address (or a mailto: link) with the desktop's handler.
    virtual void openUrl(const QUrl &url) = 0;
};

} // namespace vesk
