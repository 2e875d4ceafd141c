/*
 * Stands in for the desktop in tests: a call only appends its argument to the list for its kind,
 * repeats included. Order is kept within a list, but not between calls of different kinds.
 */
#pragma once

#include <vector>

#include "UI/Controls/DesktopServices.h"

namespace vesk {

/// Records what a screen asked of the desktop.
class FakeDesktopServices final : public DesktopServices {
public:
    std::vector<QString> copiedTexts;
    std::vector<std::filesystem::path> revealedFiles;
    std::vector<std::filesystem::path> openedFolders;
    std::vector<QUrl> openedUrls;

    void copyText(const QString &text) override { copiedTexts.push_back(text); }
    void revealFile(const std::filesystem::path &file) override { revealedFiles.push_back(file); }
    void openFolder(const std::filesystem::path &folder) override { openedFolders.push_back(folder); }
    void openUrl(const QUrl &url) override { openedUrls.push_back(url); }
};

} // namespace vesk
