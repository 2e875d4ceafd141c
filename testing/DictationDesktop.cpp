#include "testing/DictationDesktop.h"

#include <algorithm>
#include <stdexcept>

#include <QEventLoop>
#include <QTimer>

#include "Dictation/SyntheticKeyLog.h"
#include "Dictation/X11FocusedWindow.h"
#include "Dictation/X11HotkeyMonitor.h"
#include "Dictation/X11TextInjector.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace vesk::testing {

DictationDesktop::DictationDesktop()
    : windowManager_(std::make_unique<X11WindowManager>())
    , keyboard_(std::make_unique<X11TestKeyboard>())
{
    rig_ = std::make_unique<DictationTestRig>(TimerFactory(), [](DictationController::Platform &platform) {
        const auto pasteKeys = std::make_shared<SyntheticKeyLog>();
        platform.monitor = std::make_unique<X11HotkeyMonitor>(pasteKeys);
        platform.injector = std::make_unique<X11TextInjector>(pasteKeys);
    });
    if (rig_->controller->state().kind != DictationStateKind::idle)
        throw std::runtime_error("dictation does not start on this display");
}

DictationDesktop::~DictationDesktop()
{
    rig_.reset();
    for (QProcess &owner : owners_) {
        owner.kill();
        owner.waitForFinished();
    }
}

bool DictationDesktop::waitUntil(const std::function<bool()> &done, std::chrono::milliseconds timeout)
{
    // An event loop that sleeps between its events, as the application's does: spinning
    // processEvents() would read sockets that a sleeping loop only reads when woken.
    if (done())
        return true;
    QEventLoop loop;
    QTimer check;
    check.setInterval(1);
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
    check.start();
    loop.exec();
    return done();
}

void DictationDesktop::own(const char *selection, const QByteArray &text)
{
    QProcess &owner = owners_.emplace_back();
    // In the foreground until another client takes the selection.
    owner.start(QStringLiteral("xclip"), {QStringLiteral("-selection"), QString::fromLatin1(selection),
                                          QStringLiteral("-quiet")});
    if (!owner.waitForStarted())
        throw std::runtime_error("xclip did not start");
    owner.write(text);
    owner.closeWriteChannel();
    if (!waitUntil([&] { return read(selection, std::chrono::milliseconds(1000)) == text; },
                   std::chrono::seconds(10)))
        throw std::runtime_error("xclip did not take the selection");
}

std::optional<QByteArray> DictationDesktop::read(const char *selection, std::chrono::milliseconds timeout)
{
    // This process may own the selection: its event loop serves it while xclip reads.
    QProcess reader;
    reader.start(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"),
                                           QString::fromLatin1(selection)});
    if (!reader.waitForStarted())
        return std::nullopt;
    const bool answered = waitUntil([&] { return reader.state() == QProcess::NotRunning; }, timeout);
    if (!answered) {
        reader.kill();
        reader.waitForFinished();
        return std::nullopt;
    }
    if (reader.exitStatus() != QProcess::NormalExit || reader.exitCode() != 0)
        return QByteArray();
    return reader.readAllStandardOutput();
}

std::unique_ptr<DictationTarget> DictationDesktop::open(DictationTarget::Kind kind)
{
    static int opened = 0;
    const std::filesystem::path folder = rig_->folder.path() / ("target-" + std::to_string(++opened));
    std::filesystem::create_directories(folder);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (kind == DictationTarget::Kind::gnomeTerminal) {
        if (!sessionBus_) {
            // The terminal's server is started by the bus, with the bus's environment: settings
            // in memory, none of the user's.
            QProcessEnvironment busEnvironment = environment;
            busEnvironment.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("memory"));
            busEnvironment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
            busEnvironment.insert(QStringLiteral("NO_AT_BRIDGE"), QStringLiteral("1"));
            busEnvironment.insert(QStringLiteral("HOME"), QString::fromStdString(rig_->folder.path().string()));
            sessionBus_ = std::make_unique<PrivateSessionBus>();
            if (!sessionBus_->start(busEnvironment))
                throw std::runtime_error("no D-Bus session for the target");
        }
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), sessionBus_->address());
    }
    auto target = std::make_unique<DictationTarget>(kind, folder, environment);
    const QString windowClass = DictationTarget::windowClass(kind);
    const bool ready = waitUntil(
        [&] {
            const auto focus = focusedX11Window(keyboard_->display());
            return target->ready() && focus && (focus->windowClass == windowClass || focus->instance == windowClass);
        },
        // An office suite starting on a busy machine takes its time.
        std::chrono::seconds(90));
    if (!ready)
        throw std::runtime_error("the target did not take the focus: " + windowClass.toStdString());
    return target;
}

int DictationDesktop::shownMenus() const
{
    Display *display = keyboard_->display();
    const Atom windowType = XInternAtom(display, "_NET_WM_WINDOW_TYPE", False);
    const Atom menuTypes[] = {XInternAtom(display, "_NET_WM_WINDOW_TYPE_MENU", False),
                              XInternAtom(display, "_NET_WM_WINDOW_TYPE_POPUP_MENU", False),
                              XInternAtom(display, "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU", False)};
    Window root = 0;
    Window parent = 0;
    Window *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
        return 0;
    int shown = 0;
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes attributes{};
        if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable)
            continue;
        Atom type = None;
        int format = 0;
        unsigned long items = 0;
        unsigned long remaining = 0;
        unsigned char *data = nullptr;
        if (XGetWindowProperty(display, children[i], windowType, 0, 16, False, XA_ATOM, &type, &format, &items,
                               &remaining, &data) == Success &&
            data) {
            const auto *types = reinterpret_cast<const Atom *>(data);
            for (unsigned long item = 0; item < items; ++item) {
                if (std::find(std::begin(menuTypes), std::end(menuTypes), types[item]) != std::end(menuTypes)) {
                    ++shown;
                    break;
                }
            }
        }
        if (data)
            XFree(data);
    }
    if (children)
        XFree(children);
    return shown;
}

DictationDesktop::Clock::time_point DictationDesktop::dictate(bool core, const std::function<void()> &whileHeld)
{
    const unsigned hotkey = keyboard_->keycode("Alt_R");
    const auto send = [&](bool down) {
        if (core)
            keyboard_->coreKey(hotkey, down);
        else
            keyboard_->key(hotkey, down);
    };
    FakeCloudService &service = rig_->account.service;
    const int streams = service.requests("GET", "/v1/stream").size();
    send(true);
    if (!waitUntil(
            [&] {
                return rig_->controller->state().kind == DictationStateKind::recording &&
                       service.openStreamCount() == 1;
            },
            std::chrono::seconds(10))) {
        send(false);
        throw std::runtime_error("the press started no dictation");
    }
    rig_->speak();
    if (service.requests("GET", "/v1/stream").size() != streams + 1)
        throw std::runtime_error("the press opened no stream of its own");
    if (whileHeld)
        whileHeld();
    send(false);
    return Clock::now();
}

} // namespace vesk::testing
