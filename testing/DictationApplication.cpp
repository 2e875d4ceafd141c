/*
 * Starts vesk-app as a real process, signed in to a fake cloud service, and gathers its output.
 * The constructor's order matters: the bus address is needed by the Secret Service, the token must
 * be stored there, and the settings must be written before the application starts. Any step that
 * fails throws. The start-up wait and logged() both read the output through log().
 */
#include "testing/DictationApplication.h"

#include <stdexcept>

#include <QSettings>

#include "Cloud/SecretServiceStore.h"
#include "Settings/AppSettings.h"
#include "testing/AppEnvironment.h"
#include "testing/DictationDesktop.h"
#include "testing/TestEnvironment.h"

namespace vesk::testing {

DictationApplication::DictationApplication()
{
    if (!bus_.start())
        throw std::runtime_error("no session bus for the application");
    if (!service_.listen())
        throw std::runtime_error("the fake cloud service cannot listen");
    const QByteArray token = service_.addAccount(QStringLiteral("ada@example.com"), QStringLiteral("correct horse"));

    // The keyring the application reads its token from; this program stores the token there
    // through the same bus, as a sign-in would.
    QProcessEnvironment busEnvironment = QProcessEnvironment::systemEnvironment();
    busEnvironment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus_.address());
    secrets_.setProcessEnvironment(busEnvironment);
    secrets_.start(QString::fromStdString(environmentPath("VESK_SECRET_SERVICE")), {});
    // A started process may not be serving yet; its "ready" line is what the constructor waits
    // for, up to 10 s.
    if (!secrets_.waitForStarted() || !secrets_.waitForReadyRead(10000) || secrets_.readLine().trimmed() != "ready")
        throw std::runtime_error("the Secret Service did not start");
    // SecretServiceStore runs in this process, so the address must be set here before saving.
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus_.address().toUtf8());
    if (!SecretServiceStore().save(QString::fromLatin1(token)))
        throw std::runtime_error("the token was not stored");

    QProcessEnvironment environment = isolatedAppEnvironment(folder_.path());
    // These replace what isolatedAppEnvironment sets or removes: it drops DISPLAY, selects the
    // offscreen platform and names a bus that does not exist.
    environment.insert(QStringLiteral("DISPLAY"), qEnvironmentVariable("DISPLAY"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus_.address());
    environment.insert(QStringLiteral("NO_AT_BRIDGE"), QStringLiteral("1"));
    {
        // The inner scope destroys the QSettings object, which writes the file out before the
        // application starts.
        QSettings settings(QString::fromStdString((folder_.path() / "config" / "Vesk" / "Vesk.conf").string()),
                           QSettings::IniFormat);
        settings.setValue(QString::fromLatin1(AppSettings::proxyBaseURLKey), service_.baseURL());
        settings.setValue(QString::fromLatin1(AppSettings::userEmailKey), QStringLiteral("ada@example.com"));
        settings.setValue(QString::fromLatin1(AppSettings::onboardingDoneKey), true);
    }
    app_.setProcessEnvironment(environment);
    app_.setProcessChannelMode(QProcess::MergedChannels);
    app_.start(QString::fromStdString(environmentPath("VESK_APP")), {});
    if (!app_.waitForStarted())
        throw std::runtime_error("vesk-app did not start");
    // Also stops waiting when the application exits, so an early end fails at once rather than
    // after 60 s.
    if (!DictationDesktop::waitUntil(
            [this] { return app_.state() != QProcess::Running || logged("hotkey monitor installed") > 0; },
            std::chrono::seconds(60)) ||
        app_.state() != QProcess::Running)
        throw std::runtime_error("vesk-app does not watch the hotkey:\n" + log().toStdString());
}

// The application goes first, while its Secret Service still runs, and is killed if it has not
// ended within 10 s.
DictationApplication::~DictationApplication()
{
    app_.terminate();
    if (!app_.waitForFinished(10000)) {
        app_.kill();
        app_.waitForFinished();
    }
    secrets_.terminate();
    secrets_.waitForFinished();
}

// Reading takes the output out of the process, so it is added to what came before; logged() thus
// counts from the start of the run.
const QByteArray &DictationApplication::log()
{
    log_ += app_.readAll();
    return log_;
}

int DictationApplication::logged(const QByteArray &text)
{
    return int(log().count(text));
}

} // namespace vesk::testing
