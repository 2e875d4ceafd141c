#include "testing/AppEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>

namespace vesk::testing {

QProcessEnvironment isolatedAppEnvironment(const std::filesystem::path &folder)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QString base = QString::fromStdString(folder.string());
    QDir().mkpath(base + "/home");
    QDir().mkpath(base + "/run");
    QFile::setPermissions(base + "/run", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    environment.insert("HOME", base + "/home");
    environment.insert("XDG_DATA_HOME", base + "/data");
    environment.insert("XDG_CONFIG_HOME", base + "/config");
    environment.insert("XDG_RUNTIME_DIR", base + "/run");
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    // Buses that are not there, rather than none named: without an address libdbus forks a
    // helper to launch a session bus, which deadlocks a program built with AddressSanitizer.
    environment.insert("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/system_bus_socket");
    environment.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/session_bus_socket");
    environment.remove("DISPLAY");
    environment.remove("WAYLAND_DISPLAY");
    // No model hub to reach: the start-up download of the speech model fails at once instead
    // of fetching hundreds of megabytes.
    QSettings settings(base + "/config/Vesk/Vesk.conf", QSettings::IniFormat);
    if (!settings.contains(QStringLiteral("whisper.modelRepositoryURL")))
        settings.setValue(QStringLiteral("whisper.modelRepositoryURL"), QStringLiteral("http://127.0.0.1:9"));
    return environment;
}

void useAppTestSettings()
{
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("Vesk"));
    QCoreApplication::setApplicationName(QStringLiteral("Vesk"));
}

void useAppSettingsIn(const std::filesystem::path &folder)
{
    QCoreApplication::setOrganizationName(QStringLiteral("Vesk"));
    QCoreApplication::setApplicationName(QStringLiteral("Vesk"));
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(folder.string()));
}

} // namespace vesk::testing
