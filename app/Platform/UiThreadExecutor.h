#pragma once

#include <functional>

#include <QCoreApplication>
#include <QMetaObject>

#include "Database/Observation.h"

namespace vesk {

/// Runs library observation results on the UI thread, in the order they come.
inline db::Executor uiThreadExecutor()
{
    return [](std::function<void()> work) {
        QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
    };
}

} // namespace vesk
