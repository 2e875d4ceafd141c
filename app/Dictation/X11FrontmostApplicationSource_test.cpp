/*
 * Checks what the source reports for windows the test makes itself. The test plays application and
 * window manager through its own connection while the source reads the same server through
 * another, so each helper ends with XSync. One desktop entry, written before the source is made,
 * serves all tests; each test sets the active window or the focus anew and then asks the source
 * once.
 */
#include <unistd.h>

#include <memory>

#include <QDir>
#include <QFile>
#include <QTest>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "Dictation/X11FrontmostApplicationSource.h"
#include "testing/TemporaryFolder.h"

using namespace vesk;

// Windows made here on the display the test runs on (with-xvfb.sh), with their class and
// process id set as applications set them, and the active window set as a window manager sets
// it. The desktop entries live in a private XDG data folder.
class X11FrontmostApplicationSourceTest : public QObject {
    Q_OBJECT

private:
    Display *display_ = nullptr;
    vesk::testing::TemporaryFolder folder_;
    std::unique_ptr<X11FrontmostApplicationSource> source_;

    // A null `windowClass` or a `pid` of 0 leaves that property off the window. The pid is a long
    // because Xlib takes 32-bit property items as longs.
    Window makeWindow(Window parent, const char *instance, const char *windowClass, long pid)
    {
        const Window window = XCreateSimpleWindow(display_, parent, 0, 0, 100, 100, 0, 0, 0);
        if (windowClass) {
            XClassHint hint{const_cast<char *>(instance), const_cast<char *>(windowClass)};
            XSetClassHint(display_, window, &hint);
        }
        if (pid) {
            XChangeProperty(display_, window, XInternAtom(display_, "_NET_WM_PID", False), XA_CARDINAL, 32,
                            PropModeReplace, reinterpret_cast<unsigned char *>(&pid), 1);
        }
        // A window can take the input focus only when it and its ancestors are mapped; focus()
        // relies on it.
        XMapWindow(display_, window);
        XSync(display_, False);
        return window;
    }

    // None takes the property away, as on a display without a window manager.
    void setActiveWindow(Window window)
    {
        const Atom active = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
        if (window == None) {
            XDeleteProperty(display_, DefaultRootWindow(display_), active);
        } else {
            long value = long(window);
            XChangeProperty(display_, DefaultRootWindow(display_), active, XA_WINDOW, 32, PropModeReplace,
                            reinterpret_cast<unsigned char *>(&value), 1);
        }
        XSync(display_, False);
    }

    void focus(Window window)
    {
        // RevertToNone: should the window go, no other window gets the focus in its place.
        XSetInputFocus(display_, window, RevertToNone, CurrentTime);
        XSync(display_, False);
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(qEnvironmentVariableIsSet("DISPLAY"), "run under with-xvfb.sh");
        display_ = XOpenDisplay(nullptr);
        QVERIFY(display_);
        const QString data = QString::fromStdString(folder_.path().string());
        qputenv("XDG_DATA_HOME", data.toUtf8());
        // A folder that does not exist, so that no desktop entry installed on the machine can
        // match.
        qputenv("XDG_DATA_DIRS", (data + "/none").toUtf8());
        QDir().mkpath(data + "/applications");
        QFile entry(data + "/applications/org.example.Writer.desktop");
        QVERIFY(entry.open(QIODevice::WriteOnly));
        entry.write("[Desktop Entry]\nType=Application\nName=Example Writer\nStartupWMClass=ExampleWriter\n");
        entry.close();
        source_ = std::make_unique<X11FrontmostApplicationSource>();
        // The index loads in the background, and until it is there the class would stand in for
        // the name.
        QTRY_VERIFY(source_->desktopEntries().isLoaded());
    }

    void cleanupTestCase()
    {
        source_.reset();
        // Closing the connection also destroys the windows that the tests left open.
        XCloseDisplay(display_);
    }

    void activeWindowOfAnotherApplication()
    {
        // Any number other than this process's id will do; no such process is needed.
        const Window window = makeWindow(DefaultRootWindow(display_), "writer", "ExampleWriter", long(getpid()) + 1);
        setActiveWindow(window);
        const auto frontmost = source_->frontmostApplication();
        QVERIFY(frontmost);
        QCOMPARE(frontmost->bundleIdentifier, QStringLiteral("ExampleWriter"));
        QCOMPARE(frontmost->localizedName, QStringLiteral("Example Writer"));
        QVERIFY(!frontmost->isThisApplication);
    }

    void thisApplicationByProcessID()
    {
        const Window window = makeWindow(DefaultRootWindow(display_), "vesk-app", "Vesk", long(getpid()));
        setActiveWindow(window);
        const auto frontmost = source_->frontmostApplication();
        QVERIFY(frontmost);
        QVERIFY(frontmost->isThisApplication);
        QCOMPARE(frontmost->bundleIdentifier, QStringLiteral("Vesk"));
    }

    void withoutDesktopEntryTheClassNamesIt()
    {
        // No entry has this class, so the class serves as the name too; with no process id the
        // window counts as another application's.
        const Window window = makeWindow(DefaultRootWindow(display_), "xterm", "XTerm", 0);
        setActiveWindow(window);
        const auto frontmost = source_->frontmostApplication();
        QVERIFY(frontmost);
        QCOMPARE(*frontmost, (FrontmostApplication{QStringLiteral("XTerm"), QStringLiteral("XTerm"), false}));
    }

    void withoutClassNeitherIdentifierNorName()
    {
        // The search for a class stops at the root, so only the process id remains to be judged.
        const Window window = makeWindow(DefaultRootWindow(display_), nullptr, nullptr, long(getpid()) + 1);
        setActiveWindow(window);
        const auto frontmost = source_->frontmostApplication();
        QVERIFY(frontmost);
        QCOMPARE(*frontmost, (FrontmostApplication{std::nullopt, std::nullopt, false}));
    }

    void withoutWindowManagerTheFocusedWindowsApplication()
    {
        setActiveWindow(None);
        const Window top = makeWindow(DefaultRootWindow(display_), "writer", "ExampleWriter", 0);
        // The focus rests on a window without a class, so the source has to climb to its parent to
        // find one.
        const Window inner = makeWindow(top, nullptr, nullptr, 0);
        focus(inner);
        const auto frontmost = source_->frontmostApplication();
        QVERIFY(frontmost);
        QCOMPARE(frontmost->bundleIdentifier, QStringLiteral("ExampleWriter"));
        QCOMPARE(frontmost->localizedName, QStringLiteral("Example Writer"));
    }

    void nothingFocused()
    {
        setActiveWindow(None);
        focus(None);
        QCOMPARE(source_->frontmostApplication(), std::nullopt);
    }

    void vanishedActiveWindow()
    {
        const Window window = makeWindow(DefaultRootWindow(display_), "gone", "Gone", 0);
        setActiveWindow(window);
        // The property still names the destroyed window, so an application is reported, but class,
        // parent and process id can no longer be read: it carries no identifier or name.
        XDestroyWindow(display_, window);
        XSync(display_, False);
        const auto frontmost = source_->frontmostApplication();
        QVERIFY(frontmost);
        QCOMPARE(*frontmost, (FrontmostApplication{std::nullopt, std::nullopt, false}));
    }
};

QTEST_GUILESS_MAIN(X11FrontmostApplicationSourceTest)
#include "X11FrontmostApplicationSource_test.moc"
