#pragma once

#include <chrono>

#include <QQuickWindow>
#include <QString>
#include <QTest>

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

} // namespace vesk::testing
