#pragma once

#include <QString>

namespace vesk::AppVersion {

/// The application's version text, the same for the whole run; "unknown" when the build
/// carries none.
QString current();

/// The version a build carries: the given text, or "unknown" when it is empty.
QString fromBuild(const QString &buildVersion);

} // namespace vesk::AppVersion
