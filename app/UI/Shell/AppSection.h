#pragma once

#include <array>
#include <optional>

#include <QString>

namespace vesk {

/// The sections of the main window, in sidebar order.
enum class AppSection { profile, dictation, recording, imports, models, aiIntegrations, settings };

struct AppSectionInfo {
    AppSection section;
    const char *rawValue;
    const char *title;
    /// The name of its symbol; the bundled icon is "<symbol>.svg".
    const char *symbol;
};

const std::array<AppSectionInfo, 7> &allAppSections();
const AppSectionInfo &info(AppSection section);
std::optional<AppSection> appSectionFromRawValue(const QString &raw);
/// The bundled icon of a symbol name, as a resource URL.
QString iconSource(const QString &symbol);

} // namespace vesk
