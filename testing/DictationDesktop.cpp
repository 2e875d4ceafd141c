/*
 * Builds a desktop for one test and drives dictations on it through key presses. The constructor
 * fills either rig_ or application_ and leaves the other null, and the methods tell the two cases
 * apart by that. dictate() presses the key, confirms through the fake cloud service that a new
 * stream opened, and counts the dictation in dictations_, which waitForEnd() later compares with
 * the application's log. own(), read() and open() supply the selections and the focused target
 * around it. Conditions are awaited with waitUntil(), which keeps the event loop running, because
 * the fake service is served from it.
 */
#include "testing/DictationDesktop.h"

#include <algorithm>
#include <stdexcept>

#include <QEventLoop>
#include <QTimer>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "Dictation/X11FocusedWindow.h"
#include "testing/StoppedThread.h"

namespace vesk::testing {

namespace {

/// The bytes of half a second of the stream's audio (16 kHz, 16-bit mono).
constexpr qsizetype halfASecond = 16000;

/// The process that shows the focused window; 0 when unknown.
unsigned long focusedProcess(Display *display)
{
    const std::optional<X11FocusedWindow> focus = focusedX11Window(display);
    if (!focus)
        return 0;
    // The window with the focus need not be the one that carries the class, so the classed window
    // is asked for its process first and the focus window only when there is none. An unknown
    // process becomes 0, which no application's pid equals.
    return x11WindowProcess(display, focus->classedWindow ? focus->classedWindow : focus->window).value_or(0);
}

} // namespace

// The window manager is created before the dictation, so it is there to give the application's
// window the focus. The error handler applies to the whole process and replaces Xlib's default
// one, which would end the program at the first request about a window that has gone.
DictationDesktop::DictationDesktop(Dictation dictation, Keyboards keyboards)
    : windowManager_(std::make_unique<X11WindowManager>())
    , keyboard_(std::make_unique<X11TestKeyboard>(keyboards == Keyboards::secondMaster))
{
    // The windows looked at come and go (a target that has quit): their errors are no failure.
    XSetErrorHandler([](Display *, XErrorEvent *) { return 0; });
    if (dictation == Dictation::application) {
        application_ = std::make_unique<DictationApplication>();
        // The window manager gives the new main window the focus.
        const auto pid = static_cast<unsigned long>(application_->pid());
        // Focus is compared by process, not by class or title, so another window on the display
        // cannot pass for the application's.
        if (!waitUntil([&] { return focusedProcess(keyboard_->display()) == pid; }, std::chrono::seconds(30)))
            throw std::runtime_error("the application's window is not on screen");
        // rig_ stays null from here on, which is what service(), streamOpened(), dictate() and
        // waitForEnd() take as the sign that vesk-app is driven.
        return;
    }
    rig_ = std::make_unique<DictationTestRig>(TimerFactory(), &DictationController::Platform::useX11Desktop);
    // A controller that is not idle now would make every later wait misleading, so the setup fails
    // here instead of at the first press.
    if (rig_->controller->state().kind != DictationStateKind::idle)
        throw std::runtime_error("dictation does not start on this display");
}

DictationDesktop::~DictationDesktop()
{
    // Dictation ends first, while the selection owners, the keyboard and the window manager it
    // works with still exist. The owners are killed explicitly because each xclip otherwise stays
    // until another client takes its selection.
    rig_.reset();
    application_.reset();
    for (QProcess &owner : owners_) {
        owner.kill();
        owner.waitForFinished();
    }
}

FakeCloudService &DictationDesktop::service()
{
    // Exactly one of the two is set once the constructor has returned, so the fallback needs no
    // check of its own.
    return rig_ ? rig_->account.service : application_->service();
}

bool DictationDesktop::waitUntil(const std::function<bool()> &done, std::chrono::milliseconds timeout)
{
    // An event loop that sleeps between its events, as the application's does: spinning
    // processEvents() would read sockets that a sleeping loop only reads when woken.
    if (done())
        return true;
    // `done` is called again and again, from inside this loop, so it must bear repetition. It may
    // run a nested loop itself, as own() does by calling read().
    QEventLoop loop;
    QTimer check;
    check.setInterval(1);
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    // The loop is the timer's context object: when the condition is met early and the loop is
    // destroyed, the pending shot goes with it and cannot fire into a dead object.
    QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
    check.start();
    loop.exec();
    // Asked once more instead of remembering why the loop ended, so a condition that comes true
    // just at the timeout still counts.
    return done();
}

void DictationDesktop::own(const char *selection, const QByteArray &text)
{
    // A std::list keeps its elements in place, so this reference and the running process stay
    // valid when later calls add more owners.
    QProcess &owner = owners_.emplace_back();
    // In the foreground until another client takes the selection.
    owner.start(QStringLiteral("xclip"), {QStringLiteral("-selection"), QString::fromLatin1(selection),
                                          QStringLiteral("-quiet")});
    if (!owner.waitForStarted())
        throw std::runtime_error("xclip did not start");
    owner.write(text);
    // xclip reads its input to the end before it offers the selection, so the channel has to be
    // closed for it to go on.
    owner.closeWriteChannel();
    // A started xclip does not own the selection yet, and a read could still reach the previous
    // owner. Reading back until the very text arrives closes that gap; each attempt may take up to
    // one second of the ten.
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
    // The wait is on the process state, not on waitForFinished(), which would block the event loop
    // that may have to answer this very request.
    const bool answered = waitUntil([&] { return reader.state() == QProcess::NotRunning; }, timeout);
    if (!answered) {
        reader.kill();
        reader.waitForFinished();
        return std::nullopt;
    }
    // An xclip that ended with an error did get its answer, for example that nobody owns the
    // selection. That gives an empty array, distinct from the nullopt of a reader that could not
    // start or had to be killed.
    if (reader.exitStatus() != QProcess::NormalExit || reader.exitCode() != 0)
        return QByteArray();
    return reader.readAllStandardOutput();
}

std::unique_ptr<DictationTarget> DictationDesktop::open(DictationTarget::Kind kind)
{
    // The count is shared by all desktops of the process and never reset, so folder names run
    // target-1, target-2 and so on. The writer targets build their pipe name from it, so it must
    // not repeat within a process.
    static int opened = 0;
    const std::filesystem::path folder = folder_.path() / ("target-" + std::to_string(++opened));
    std::filesystem::create_directories(folder);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The bus is started for the first target that needs one and shared by the later ones, so it
    // has to outlive them.
    if (DictationTarget::needsSessionBus(kind)) {
        if (!sessionBus_) {
            // The terminal's server and the accessibility bus are started by the bus, with the
            // bus's environment: settings in memory, none of the user's.
            QProcessEnvironment busEnvironment = environment;
            busEnvironment.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("memory"));
            busEnvironment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
            busEnvironment.insert(QStringLiteral("NO_AT_BRIDGE"), QStringLiteral("1"));
            busEnvironment.insert(QStringLiteral("HOME"), QString::fromStdString(folder_.path().string()));
            sessionBus_ = std::make_unique<PrivateSessionBus>();
            if (!sessionBus_->start(busEnvironment))
                throw std::runtime_error("no D-Bus session for the target");
        }
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), sessionBus_->address());
    }
    auto target = std::make_unique<DictationTarget>(kind, folder, environment);
    const QString windowClass = DictationTarget::windowClass(kind);
    // Both halves are needed: a window can have the focus before its program reads keys, and a
    // program can be ready before the window manager has focused it. The name may match either the
    // class or the instance.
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
    // Only direct children of the root are looked at. Menus are normally override-redirect
    // windows, which a window manager does not put inside a frame of its own, so they are found at
    // this level.
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
        return 0;
    int shown = 0;
    for (unsigned i = 0; i < count; ++i) {
        // A window can vanish between the query and this call; the call then fails and the window
        // is skipped, as unmapped ones are.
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
            // Xlib hands over 32-bit property items as an array of longs, which is the size of
            // Atom, so the data can be read as atoms directly.
            const auto *types = reinterpret_cast<const Atom *>(data);
            for (unsigned long item = 0; item < items; ++item) {
                // A window may list several types in order of preference. Leaving at the first
                // match counts it once even if it names two menu types.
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

bool DictationDesktop::streamOpened(int streams)
{
    FakeCloudService &service = this->service();
    // The application's state cannot be seen from here, so for it the service's view of the stream
    // has to be enough.
    const bool recording = !rig_ || rig_->controller->state().kind == DictationStateKind::recording;
    // The number must match exactly: with two earlier streams, `streams` is 3, and a press that
    // opened two would give 4 and fail.
    return recording && service.requests("GET", "/v1/stream").size() == streams && service.openStreamCount() == 1;
}

DictationDesktop::Clock::time_point DictationDesktop::dictate(bool core, const std::function<void()> &whileHeld,
                                                         std::chrono::milliseconds stopped,
                                                         const std::function<void()> &whileStopped)
{
    const unsigned hotkey = keyboard_->keycode("Alt_R");
    const auto send = [&](bool down) {
        if (core)
            keyboard_->coreKey(hotkey, down);
        else
            keyboard_->key(hotkey, down);
    };
    FakeCloudService &service = this->service();
    // Taken before the press, so that streams and audio of earlier dictations are not mistaken for
    // this one's.
    const int streams = int(service.requests("GET", "/v1/stream").size()) + 1;
    const qsizetype heard = service.streamMessages().size();
    send(true);
    // On failure the key is released before throwing, or it would stay held on the display for
    // whatever runs next.
    if (!waitUntil([&] { return streamOpened(streams); }, std::chrono::seconds(10))) {
        send(false);
        throw std::runtime_error("the press opened no stream of its own");
    }
    // Counted only once the stream is open. The log checks use it as a total, so the third
    // dictation waits for three matching lines.
    ++dictations_;
    std::optional<StoppedThread> windowThread;
    if (stopped > std::chrono::milliseconds(0)) {
        if (!application_)
            throw std::runtime_error("only the application's window thread can be stopped");
        // Once the window's thread has handled the press to its end (the transcription jobs
        // told to pause).
        if (!waitUntil([&] { return application_->logged("Dictation began") >= dictations_; },
                       std::chrono::seconds(10)))
            throw std::runtime_error("the application did not finish its press");
        // The process id doubles as the id of the main thread, so this stops that thread alone
        // while the others go on streaming audio.
        windowThread.emplace(pid_t(application_->pid()));
    }
    const Clock::time_point stoppedAt = Clock::now();
    if (rig_) {
        rig_->speak();
    } else {
        // The microphone (the tests' PulseAudio server) records on; half a second of it.
        const auto spoken = [&] {
            // Sums the messages that came after `heard`. At 16000 samples a second of two bytes
            // each, a second is 32000 bytes, so 16000 bytes make the half second.
            qsizetype bytes = 0;
            const QList<QByteArray> messages = service.streamMessages();
            for (qsizetype message = heard; message < messages.size(); ++message)
                bytes += messages[message].size();
            return bytes >= halfASecond;
        };
        if (!waitUntil(spoken, std::chrono::seconds(10))) {
            send(false);
            throw std::runtime_error("the stream carried no audio");
        }
    }
    if (whileHeld)
        whileHeld();
    send(false);
    // Read right after the key went up and before any work on the stopped thread, so the caller
    // measures from the release itself.
    const Clock::time_point released = Clock::now();
    if (windowThread) {
        if (whileStopped)
            whileStopped();
        // The condition never holds, so this only passes time while the event loop keeps serving
        // the stream. With `stopped` at 2000 ms and 600 ms gone since stoppedAt, it waits 1400 ms
        // more.
        waitUntil([] { return false; }, std::chrono::duration_cast<std::chrono::milliseconds>(
                                            stoppedAt + stopped - Clock::now()));
        // Ending the StoppedThread lets the thread run again, so the moment is noted after it, not
        // before.
        windowThread.reset();
        resumedAt_ = Clock::now();
    }
    return released;
}

bool DictationDesktop::waitForEnd(std::chrono::milliseconds timeout)
{
    if (rig_)
        return waitUntil([&] { return rig_->controller->state().kind == DictationStateKind::idle; }, timeout);
    // The controller of another process cannot be asked, so its log lines are counted against the
    // dictations started so far.
    return waitUntil([&] { return application_->logged("dictation ended") >= dictations_; }, timeout);
}

} // namespace vesk::testing
