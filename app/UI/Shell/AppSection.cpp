/*
 * Keeps the fixed table of the main window's sections and the lookups over it, by enum value and
 * by raw string.
 */
#include "UI/Shell/AppSection.h"

namespace vesk {

const std::array<AppSectionInfo, 7> &allAppSections()
{
    // Rows must stand in enum order, because info() uses the enum value as index: recording is 2
    // and reads the third row.
    static const std::array<AppSectionInfo, 7> table{{
        {AppSection::profile, "profile", "Profile", "person.crop.circle"},
        {AppSection::dictation, "dictation", "Dictation", "mic"},
        {AppSection::recording, "recording", "Recording", "waveform"},
        {AppSection::imports, "imports", "Imports", "square.and.arrow.down"},
        {AppSection::models, "models", "Models", "square.stack.3d.up"},
        {AppSection::aiIntegrations, "aiIntegrations", "AI Integrations", "sparkles"},
        {AppSection::settings, "settings", "Settings", "gearshape"},
    }};
    return table;
}

const AppSectionInfo &info(AppSection section)
{
    return allAppSections()[static_cast<std::size_t>(section)];
}

std::optional<AppSection> appSectionFromRawValue(const QString &raw)
{
    // The match is exact and case-sensitive; an empty or unknown string gives nullopt.
    for (const auto &entry : allAppSections()) {
        if (raw == QLatin1String(entry.rawValue))
            return entry.section;
    }
    return std::nullopt;
}

QString iconSource(const QString &symbol)
{
    return QStringLiteral("qrc:/Vesk/UI/icons/%1.svg").arg(symbol);
}

} // namespace vesk
