#include "Permissions/LinuxPermissionBackend.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QStandardPaths>

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <pulse/pulseaudio.h>

#include "Log/Log.h"

namespace vesk {
namespace {

struct PulseProbe {
    bool done = false;
    bool failed = false;
    int pendingQueries = 0;
    std::string defaultSinkName;
    bool hasInputSource = false;
    bool defaultSinkHasMonitor = false;
};

void finishQuery(PulseProbe &probe)
{
    if (--probe.pendingQueries == 0)
        probe.done = true;
}

void onSinkInfo(pa_context *, const pa_sink_info *info, int eol, void *userdata)
{
    auto &probe = *static_cast<PulseProbe *>(userdata);
    if (eol != 0) {
        finishQuery(probe);
        return;
    }
    if (info->monitor_source_name && *info->monitor_source_name)
        probe.defaultSinkHasMonitor = true;
}

void onSourceInfo(pa_context *, const pa_source_info *info, int eol, void *userdata)
{
    auto &probe = *static_cast<PulseProbe *>(userdata);
    if (eol != 0) {
        finishQuery(probe);
        return;
    }
    if (info->monitor_of_sink == PA_INVALID_INDEX)
        probe.hasInputSource = true;
}

void onServerInfo(pa_context *context, const pa_server_info *info, void *userdata)
{
    auto &probe = *static_cast<PulseProbe *>(userdata);
    probe.pendingQueries = 1;
    if (info && info->default_sink_name && *info->default_sink_name) {
        ++probe.pendingQueries;
        pa_operation_unref(pa_context_get_sink_info_by_name(context, info->default_sink_name, onSinkInfo, userdata));
    }
    pa_operation_unref(pa_context_get_source_info_list(context, onSourceInfo, userdata));
}

void onContextState(pa_context *context, void *userdata)
{
    auto &probe = *static_cast<PulseProbe *>(userdata);
    switch (pa_context_get_state(context)) {
    case PA_CONTEXT_READY:
        pa_operation_unref(pa_context_get_server_info(context, onServerInfo, userdata));
        break;
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
        probe.failed = true;
        probe.done = true;
        break;
    default:
        break;
    }
}

/// Asks the sound server, waiting at most one second, whether it has an input and whether
/// its default output has a monitor.
PulseProbe probeSoundServer()
{
    PulseProbe probe;
    pa_mainloop *loop = pa_mainloop_new();
    pa_context *context = pa_context_new(pa_mainloop_get_api(loop), "Vesk permission check");
    pa_context_set_state_callback(context, onContextState, &probe);
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        probe.failed = true;
    } else {
        const QDeadlineTimer deadline(1000);
        while (!probe.done && !deadline.hasExpired()) {
            if (pa_mainloop_prepare(loop, 50'000) < 0 || pa_mainloop_poll(loop) < 0 || pa_mainloop_dispatch(loop) < 0)
                break;
        }
        if (!probe.done)
            probe.failed = true;
        pa_context_set_state_callback(context, nullptr, nullptr);
        pa_context_disconnect(context);
    }
    pa_context_unref(context);
    pa_mainloop_free(loop);
    return probe;
}

bool displayOffersKeyboardControl()
{
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    int opcode = 0, event = 0, error = 0;
    bool available = XQueryExtension(display, "XInputExtension", &opcode, &event, &error);
    if (available) {
        int major = 2, minor = 1;
        available = XIQueryVersion(display, &major, &minor) == Success && (major > 2 || (major == 2 && minor >= 1));
    }
    if (available) {
        int major = 0, minor = 0;
        available = XTestQueryExtension(display, &event, &error, &major, &minor);
    }
    XCloseDisplay(display);
    return available;
}

} // namespace

PermissionAvailability LinuxPermissionBackend::probe()
{
    const PulseProbe sound = probeSoundServer();
    PermissionAvailability result;
    result.microphone = !sound.failed && sound.hasInputSource;
    result.systemAudio = !sound.failed && sound.defaultSinkHasMonitor;
    result.keyboardControl = displayOffersKeyboardControl();
    return result;
}

QStringList LinuxPermissionBackend::settingsCommand(PermissionKind kind, const QString &currentDesktop)
{
    const QStringList desktops = currentDesktop.toLower().split(QLatin1Char(':'), Qt::SkipEmptyParts);
    const bool sound = kind != PermissionKind::accessibility;
    if (desktops.contains(QLatin1String("gnome")) || desktops.contains(QLatin1String("unity")))
        return {QStringLiteral("gnome-control-center"), sound ? QStringLiteral("sound") : QStringLiteral("universal-access")};
    if (desktops.contains(QLatin1String("kde")))
        return {QStringLiteral("systemsettings"), sound ? QStringLiteral("kcm_pulseaudio") : QStringLiteral("kcm_access")};
    if (sound)
        return {QStringLiteral("pavucontrol")};
    return {};
}

void LinuxPermissionBackend::openSettings(PermissionKind kind)
{
    QStringList command = settingsCommand(kind, qEnvironmentVariable("XDG_CURRENT_DESKTOP"));
    if (command.isEmpty())
        return;
    const QString program = QStandardPaths::findExecutable(command.takeFirst());
    if (!program.isEmpty())
        QProcess::startDetached(program, command);
}

void LinuxPermissionBackend::relaunchApplication()
{
    // The new instance waits for this one to end before it opens the library. Without one,
    // this instance stays: quitting would leave the user with no application.
    const QString program = QCoreApplication::applicationFilePath();
    if (!QProcess::startDetached(program, {})) {
        log::logger("com.getvesk.app", "Permissions")->error("cannot start {} to relaunch", program.toStdString());
        return;
    }
    QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
}

} // namespace vesk
