#pragma once

// What the composition root's probes do before their own part, as the application does.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include "Core/AppCore.h"
#include "Core/AppLogging.h"
#include "LegacyLibrary/DataMigrator.h"

namespace vesk::testing {

/// The application's names (its settings and data folders) and its log sinks.
inline void setUpProbeApplication()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Vesk"));
    QCoreApplication::setApplicationName(QStringLiteral("Vesk"));
    installAppLogSinks();
}

/// Waits, at most ten seconds, until the one-time import of the older library, which the
/// composition root starts in the background, has marked itself done.
inline void waitForLibraryImport(AppCore &core)
{
    QElapsedTimer waited;
    waited.start();
    while (!DataMigrator::isDone(core.repository()) && waited.elapsed() < 10000)
        QThread::msleep(20);
}

} // namespace vesk::testing
