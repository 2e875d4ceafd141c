/*
 * Drives the built application from outside, as a user and a desktop would, with Xlib calls and
 * child processes. The fixture starts its own X server and keeps one connection to it; the test
 * then starts the application on that display and finds its window by process id and title.
 * Closing and quitting are sent as X events, and the outcome is read from the window's map state,
 * the exit codes and the log on standard error. Nothing is called inside the application, so
 * waiting is done by polling.
 */
#include <csignal>

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "testing/AppEnvironment.h"
#include "testing/TemporaryFolder.h"
#include "testing/TestEnvironment.h"

namespace fs = std::filesystem;

// vesk-app on a real X server (Xvfb, started here): closing the window keeps the application
// running, a second start brings the window back, and Quit (Ctrl+Q) ends it with status 0.
class WindowLifecycleTest : public QObject {
    Q_OBJECT

private slots:
    // With -displayfd 1 the server picks a free display number itself and writes it to standard
    // output, so runs side by side do not collide.
    void initTestCase()
    {
        xvfb_.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                                            QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                                            QStringLiteral("1024x768x24")});
        QVERIFY2(xvfb_.waitForStarted(), "Xvfb is not installed");
        // The number is written once the server accepts connections, so this wait also makes the
        // XOpenDisplay below possible.
        QVERIFY(xvfb_.waitForReadyRead(10000));
        // For example, the output "99" and a newline become ":99".
        displayName_ = ":" + xvfb_.readAllStandardOutput().trimmed();
        display_ = XOpenDisplay(displayName_.constData());
        QVERIFY(display_);
        // The application's windows come and go while they are looked at.
        XSetErrorHandler([](Display *, XErrorEvent *) { return 0; });
    }

    void cleanupTestCase()
    {
        // Still null if the setup failed early. The connection is closed before the server ends,
        // since Xlib exits the process when it loses its server.
        if (display_)
            XCloseDisplay(display_);
        xvfb_.terminate();
        xvfb_.waitForFinished();
    }

    void closeReopenAndQuit()
    {
        vesk::testing::TemporaryFolder folder;
        QProcess first;
        first.setProcessEnvironment(environment(folder.path()));
        first.start(QString::fromStdString(vesk::testing::environmentPath("VESK_APP")), {});
        QVERIFY(first.waitForStarted());
        Window window = 0;
        // The window is looked up again on each try, and 0 means not found yet, in which case
        // isViewable() is not called.
        QTRY_VERIFY_WITH_TIMEOUT((window = appWindow(first.processId())) != 0 && isViewable(window), 20000);

        // Close the window as a window manager would: the application keeps running.
        sendDeleteRequest(window);
        QTRY_VERIFY_WITH_TIMEOUT(!isViewable(window), 10000);
        // Leaves time for an unwanted exit to happen before the state is checked.
        QTest::qWait(500);
        QCOMPARE(first.state(), QProcess::Running);

        // Starting Vesk again brings the window back and ends the second start.
        QProcess second;
        // Uses the same folder as the first start, so that the two meet as instances of one user.
        second.setProcessEnvironment(environment(folder.path()));
        second.start(QString::fromStdString(vesk::testing::environmentPath("VESK_APP")), {});
        QVERIFY(second.waitForFinished(15000));
        QCOMPARE(second.exitCode(), 0);
        // Looked up afresh because a window shown again may have a new X id.
        QTRY_VERIFY_WITH_TIMEOUT((window = appWindow(first.processId())) != 0 && isViewable(window), 10000);

        // Quit from the keyboard: the will-terminate line is written and the process ends with 0.
        XSetInputFocus(display_, window, RevertToParent, CurrentTime);
        // XSync waits until the server has handled the focus change; the pause after it lets the
        // application take notice before keys arrive.
        XSync(display_, False);
        QTest::qWait(300);
        pressCtrlQ();
        QVERIFY(first.waitForFinished(10000));
        // Read after the process has ended, so the last lines are included.
        const QString output = QString::fromUtf8(first.readAllStandardError());
        QCOMPARE(first.exitStatus(), QProcess::NormalExit);
        QCOMPARE(first.exitCode(), 0);
        QVERIFY2(output.contains(QLatin1String("[com.getvesk.app/AppCore] applicationWillTerminate, flushing recorder")),
                 qPrintable(output));
    }

private:
    // The software backend removes the need for a GPU, and the PulseAudio path that does not exist
    // keeps the application off the machine's sound server.
    QProcessEnvironment environment(const fs::path &folder) const
    {
        QProcessEnvironment result = vesk::testing::isolatedAppEnvironment(folder);
        result.insert("DISPLAY", QString::fromLatin1(displayName_));
        result.insert("QT_QPA_PLATFORM", "xcb");
        result.insert("QT_QUICK_BACKEND", "software");
        result.insert("PULSE_SERVER", "unix:/nonexistent/pulse/native");
        return result;
    }

    /// The top-level window of the process, found by its _NET_WM_PID.
    Window appWindow(qint64 pid)
    {
        // Only direct children of the root are searched. That suffices because no window manager
        // runs on this server to put windows inside frames.
        const Atom pidAtom = XInternAtom(display_, "_NET_WM_PID", False);
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        Window found = 0;
        if (!XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count))
            return 0;
        for (unsigned i = 0; i < count && !found; ++i) {
            Atom type = 0;
            int format = 0;
            unsigned long items = 0, after = 0;
            unsigned char *data = nullptr;
            if (XGetWindowProperty(display_, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                                   &after, &data) == Success && data) {
                XTextProperty name{};
                // Xlib returns 32-bit properties as an array of unsigned long, even where that
                // type has 64 bits, so the value is read at that width.
                if (items == 1 && *reinterpret_cast<unsigned long *>(data) == static_cast<unsigned long>(pid)
                    && XGetWMName(display_, children[i], &name) && name.value) {
                    // Several top-level windows can carry the same process id, so the title has to
                    // match as well.
                    if (QByteArray(reinterpret_cast<char *>(name.value)) == "Vesk")
                        found = children[i];
                    XFree(name.value);
                }
                XFree(data);
            }
        }
        XFree(children);
        return found;
    }

    bool isViewable(Window window)
    {
        // A window that is gone makes the call return 0, which counts as not viewable. The error
        // handler set in initTestCase() keeps that from ending the test.
        XWindowAttributes attributes{};
        return XGetWindowAttributes(display_, window, &attributes) && attributes.map_state == IsViewable;
    }

    void sendDeleteRequest(Window window)
    {
        // Follows the WM_PROTOCOLS convention: a format 32 message with the WM_DELETE_WINDOW atom
        // first and a timestamp second. It asks the application to close the window and does not
        // destroy it.
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display_, window, False, NoEventMask, &event);
        XFlush(display_);
    }

    void pressCtrlQ()
    {
        // Key codes depend on the server's keyboard map, so they are looked up from the key
        // symbols.
        const KeyCode control = XKeysymToKeycode(display_, XK_Control_L);
        const KeyCode q = XKeysymToKeycode(display_, XK_q);
        // XTest events count as real input and go to the focused window. Control is pressed first
        // and released last so that q arrives with the modifier held.
        XTestFakeKeyEvent(display_, control, True, CurrentTime);
        XTestFakeKeyEvent(display_, q, True, CurrentTime);
        XTestFakeKeyEvent(display_, q, False, CurrentTime);
        XTestFakeKeyEvent(display_, control, False, CurrentTime);
        XFlush(display_);
    }

    QProcess xvfb_;
    QByteArray displayName_;
    Display *display_ = nullptr;
};

// The test needs only an event loop and processes. A GUI application object would want a display
// before Xvfb is up.
QTEST_GUILESS_MAIN(WindowLifecycleTest)
#include "WindowLifecycle_test.moc"
