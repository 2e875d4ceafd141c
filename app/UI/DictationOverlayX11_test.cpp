#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include <QDir>
#include <QPainter>
#include <QTest>

#include "UI/DictationOverlayWindow.h"
#include "testing/DictationTestRig.h"
#include "testing/X11WindowManager.h"

// Xlib's macros (Bool, None, Status) clash with Qt's headers: included last.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

using namespace vesk;

// The overlay's window under openbox on the display the test runs on (with-xvfb.sh): on every
// workspace, above other windows, and never the window with the focus.
class DictationOverlayX11Test : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<testing::X11WindowManager> windowManager_;
    Display *display_ = nullptr;

    std::vector<unsigned long> property(Window window, const char *name, Atom type)
    {
        Atom actualType = None;
        int format = 0;
        unsigned long items = 0;
        unsigned long remaining = 0;
        unsigned char *data = nullptr;
        std::vector<unsigned long> values;
        if (XGetWindowProperty(display_, window, XInternAtom(display_, name, False), 0, 64, False, type, &actualType,
                               &format, &items, &remaining, &data) == Success &&
            actualType == type && format == 32)
            values.assign(reinterpret_cast<unsigned long *>(data), reinterpret_cast<unsigned long *>(data) + items);
        if (data)
            XFree(data);
        return values;
    }

    Window activeWindow()
    {
        const auto active = property(DefaultRootWindow(display_), "_NET_ACTIVE_WINDOW", XA_WINDOW);
        return active.empty() ? Window(None) : Window(active.front());
    }

    bool hasState(Window window, const char *state)
    {
        const auto states = property(window, "_NET_WM_STATE", XA_ATOM);
        return std::find(states.begin(), states.end(), XInternAtom(display_, state, False)) != states.end();
    }

    bool viewable(Window window)
    {
        XWindowAttributes attributes{};
        return XGetWindowAttributes(display_, window, &attributes) && attributes.map_state == IsViewable;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(qEnvironmentVariableIsSet("DISPLAY"), "run under with-xvfb.sh");
        windowManager_ = std::make_unique<testing::X11WindowManager>();
        display_ = XOpenDisplay(nullptr);
        QVERIFY(display_);
    }

    void cleanupTestCase()
    {
        if (display_)
            XCloseDisplay(display_);
        windowManager_.reset();
    }

    void onEveryWorkspaceAboveAndNeverFocused()
    {
        testing::DictationTestRig rig;
        DictationOverlayWindowController overlay;
        overlay.follow(*rig.controller, rig.whisper);
        for (int shown = 0; shown < 2; ++shown) {
            overlay.show();
            QVERIFY(overlay.panel());
            const Window panel = overlay.panel()->winId();
            QTRY_VERIFY2_WITH_TIMEOUT(viewable(panel), qPrintable(QStringLiteral("show %1").arg(shown + 1)), 20000);
            // Xlib hands 32-bit items over as longs, sign-extended: the 32 bits are the value.
            QTRY_VERIFY([&] {
                const auto desktop = property(panel, "_NET_WM_DESKTOP", XA_CARDINAL);
                return desktop.size() == 1 && std::uint32_t(desktop.front()) == 0xFFFFFFFFu;
            }());
            // openbox takes the sticky state as "on every desktop" and keeps it as the desktop
            // number above, not in the state list.
            QTRY_VERIFY(hasState(panel, "_NET_WM_STATE_ABOVE"));
            // Give the window manager time to act on a focus change before looking.
            XSync(display_, False);
            QTest::qWait(300);
            QVERIFY(activeWindow() != panel);
            Window focus = None;
            int revert = 0;
            XGetInputFocus(display_, &focus, &revert);
            QVERIFY(focus != panel);
            // Hidden, the window is withdrawn and the window manager forgets its states; the
            // next show asks for them again.
            overlay.hide(0);
            QTRY_VERIFY(!viewable(panel));
        }
    }

    // A phrase not pasted because the focus had moved, or because keys were held: the overlay
    // says which, then goes. The
    // picture, over a light desktop as a compositor shows it, goes to
    // "screenshots/overlay-not-pasted.png".
    void withheldPasteIsAnnounced()
    {
        testing::DictationTestRig rig;
        DictationOverlayWindowController overlay;
        overlay.follow(*rig.controller, rig.whisper);
        rig.desktop.injector->withhold();
        QVERIFY(overlay.isVisible());
        QVERIFY(overlay.panel());
        QTRY_VERIFY(overlay.panel()->isExposed());
        QCOMPARE(overlay.panel()->frame().notice, QString::fromLatin1(DictationOverlayWindowController::withheldPasteNotice));

        QImage desktop(overlay.panel()->size(), QImage::Format_ARGB32_Premultiplied);
        desktop.fill(QColor(215, 220, 228));
        QPainter painter(&desktop);
        DictationOverlayView::paint(painter, overlay.panel()->frame());
        painter.end();
        QDir().mkpath(QStringLiteral("screenshots"));
        QVERIFY(desktop.save(QStringLiteral("screenshots/overlay-not-pasted.png")));

        // Held keys are no moved focus: the notice names them.
        rig.desktop.injector->withhold(PasteWithheld::modifiersHeld);
        QCOMPARE(overlay.panel()->frame().notice, QString::fromLatin1(DictationOverlayWindowController::heldKeysPasteNotice));

        QTRY_VERIFY_WITH_TIMEOUT(!overlay.isVisible(), 10000);
        QCOMPARE(overlay.panel()->frame().notice, QString());
    }
};

QTEST_MAIN(DictationOverlayX11Test)
#include "DictationOverlayX11_test.moc"
