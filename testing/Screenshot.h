#pragma once

#include <chrono>

#include <QAccessible>
#include <QQuickWindow>
#include <QString>
#include <QStringList>
#include <QTest>

#include "testing/AccessibleTree.h"

namespace vesk::testing {

/// Lets the window's animations settle for `settle`, then saves it as
/// screenshots/<name>.png under the test's working folder (the build folder). False when the
/// file could not be written.
inline bool saveScreenshot(QQuickWindow *window, const QString &name,
                           std::chrono::milliseconds settle = std::chrono::milliseconds(150))
{
    QTest::qWait(int(settle.count()));
    return window->grabWindow().save(QStringLiteral("screenshots/%1.png").arg(name));
}

/// A state a screen test reaches: saves it (saveScreenshot) and checks its accessibility tree
/// (accessibilityFaults), since every such state is a screen a screen reader user meets. A
/// failure fails the running test.
inline void shootScreen(QQuickWindow *window, const QString &name,
                        std::chrono::milliseconds settle = std::chrono::milliseconds(150))
{
    QVERIFY2(saveScreenshot(window, name, settle), qPrintable(name));
    const QStringList faults = accessibilityFaults(QAccessible::queryAccessibleInterface(window));
    QVERIFY2(faults.isEmpty(), qPrintable(name + QStringLiteral(":\n") + faults.join(QLatin1Char('\n'))));
}

} // namespace vesk::testing
