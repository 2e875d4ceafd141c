/*
 * Answers which grants the desktop offers from two sources: the X11 display, checked on the spot
 * in probe(), and the sound server, asked on a worker thread. probe() returns the sound grants
 * stored so far, sets a flag and wakes the worker. The worker runs a short-lived PulseAudio loop
 * without holding the lock, stores a changed answer and calls the listener. Opening settings and
 * relaunching start detached processes and share no state with this.
 */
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

// Filled in by callbacks that run inside the loop of probeSoundServer(), on the same thread, so it
// needs no lock. `refused` is true only together with `failed`.
struct PulseProbe {
    bool done = false;
    bool failed = false;
    /// The server turned the application away (its access rules), rather than not answering.
    bool refused = false;
    int pendingQueries = 0;
    bool defaultSinkHasMonitor = false;
};

void finishQuery(PulseProbe &probe)
{
    if (--probe.pendingQueries == 0)
        probe.done = true;
}

// Comes once for the sink found, then once more with a nonzero `eol` and no usable `info`. A
// negative `eol` reports an error, such as a sink that has just gone; it ends the query too, so
// the loop need not run to its deadline.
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

void onServerInfo(pa_context *context, const pa_server_info *info, void *userdata)
{
    auto &probe = *static_cast<PulseProbe *>(userdata);
    // Without a default output there is nothing to look up: the probe ends as answered with no
    // monitor, which takes the system audio but leaves the microphone.
    if (!info || !info->default_sink_name || !*info->default_sink_name) {
        probe.done = true;
        return;
    }
    probe.pendingQueries = 1;
    pa_operation_unref(pa_context_get_sink_info_by_name(context, info->default_sink_name, onSinkInfo, userdata));
}

void onContextState(pa_context *context, void *userdata)
{
    auto &probe = *static_cast<PulseProbe *>(userdata);
    switch (pa_context_get_state(context)) {
    case PA_CONTEXT_READY:
        // Unref drops only this side's reference to the operation; the request goes on and its
        // callback still comes.
        pa_operation_unref(pa_context_get_server_info(context, onServerInfo, userdata));
        break;
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED: {
        const int error = pa_context_errno(context);
        probe.refused = error == PA_ERR_ACCESS || error == PA_ERR_AUTHKEY;
        probe.failed = true;
        probe.done = true;
        break;
    }
    default:
        break;
    }
}

/// Asks the sound server, waiting at most `wait`, whether it lets the application in and
/// whether its default output has a monitor.
PulseProbe probeSoundServer(std::chrono::milliseconds wait)
{
    PulseProbe probe;
    pa_mainloop *loop = pa_mainloop_new();
    pa_context *context = pa_context_new(pa_mainloop_get_api(loop), "Vesk permission check");
    pa_context_set_state_callback(context, onContextState, &probe);
    // The flag keeps the check from starting a sound server that is not running.
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        probe.failed = true;
    } else {
        const QDeadlineTimer deadline(wait.count());
        while (!probe.done && !deadline.hasExpired()) {
            // Each poll sleeps at most 50,000 microseconds, so the deadline is looked at about
            // every 50 ms even when the server sends nothing.
            if (pa_mainloop_prepare(loop, 50'000) < 0 || pa_mainloop_poll(loop) < 0 || pa_mainloop_dispatch(loop) < 0)
                break;
        }
        if (!probe.done)
            probe.failed = true;
        // Disconnecting moves the context to its terminated state. With the callback still set,
        // onContextState() would then mark a good answer as failed.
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
        // The call takes the version wanted, 2.1, and overwrites it with the one the server
        // supports: a reply of 2.0 fails the test, 2.1 passes.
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

// `asker_` is the last member declared, so the lock, the condition and the flags exist before the
// thread that uses them starts.
LinuxPermissionBackend::LinuxPermissionBackend()
    : asker_([this] { askSoundServer(); })
{
}

LinuxPermissionBackend::~LinuxPermissionBackend()
{
    {
        // Setting the flag under the lock means the worker cannot miss it between testing its
        // condition and going to sleep. Clearing the listener keeps a question still running from
        // reporting to an owner that is going away.
        std::lock_guard guard(lock_);
        stopping_ = true;
        listener_ = nullptr;
    }
    wake_.notify_all();
    // Waits for a question under way, which can take about as long as soundServerWait.
    asker_.join();
}

PermissionAvailability LinuxPermissionBackend::probe()
{
    PermissionAvailability result;
    {
        std::lock_guard guard(lock_);
        result.microphone = sound_.microphone;
        result.systemAudio = sound_.systemAudio;
        // A flag, not a count: several calls during one question lead to a single further one.
        asked_ = true;
    }
    wake_.notify_all();
    result.keyboardControl = displayOffersKeyboardControl();
    return result;
}

void LinuxPermissionBackend::setChangeListener(std::function<void()> listener)
{
    std::lock_guard guard(lock_);
    listener_ = std::move(listener);
}

void LinuxPermissionBackend::askSoundServer()
{
    std::unique_lock guard(lock_);
    for (;;) {
        wake_.wait(guard, [this] { return asked_ || stopping_; });
        if (stopping_)
            return;
        // Cleared before the lock is released, so a probe() that arrives during the question sets
        // it again and gets another round. The lock is free meanwhile, or probe() would block for
        // as long as the server takes.
        asked_ = false;
        guard.unlock();
        const PulseProbe answer = probeSoundServer(soundServerWait);
        guard.lock();
        // No answer tells nothing: the grants stay as the server last answered.
        if (answer.failed && !answer.refused)
            continue;
        // A refusal gives {false, false}; an answer without a monitor gives {true, false}.
        const SoundGrants grants{!answer.refused, !answer.failed && answer.defaultSinkHasMonitor};
        // Silence on an unchanged answer also ends the cycle in which the listener leads to a new
        // probe(), which asks again.
        if (grants == sound_)
            continue;
        sound_ = grants;
        // Runs on the worker thread with `lock_` held, so a listener must pass the work on to
        // another thread: calling probe() or setChangeListener() from inside it would wait for the
        // same lock.
        if (listener_)
            listener_();
    }
}

QStringList LinuxPermissionBackend::settingsCommand(PermissionKind kind, const QString &currentDesktop)
{
    // The value can name several desktops: "ubuntu:GNOME" becomes "ubuntu" and "gnome", and each
    // is compared as a whole.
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
    // Queued, so the caller returns to the event loop before the application quits.
    QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
}

} // namespace vesk
