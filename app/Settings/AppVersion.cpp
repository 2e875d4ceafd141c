/*
 * Supplies the version text compiled in as VESK_VERSION, a string literal, computing it once on
 * the first call.
 */
#include "Settings/AppVersion.h"

#ifndef VESK_VERSION
#define VESK_VERSION ""
#endif

namespace vesk::AppVersion {

QString fromBuild(const QString &buildVersion)
{
    return buildVersion.isEmpty() ? QStringLiteral("unknown") : buildVersion;
}

QString current()
{
    static const QString version = fromBuild(QStringLiteral(VESK_VERSION));
    return version;
}

} // namespace vesk::AppVersion
