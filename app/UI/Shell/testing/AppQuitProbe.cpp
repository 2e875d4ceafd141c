// The whole application with its window on the X display in $DISPLAY, driven from inside as a
// user at the keyboard would, for the test of quitting: opens the field its first argument
// names ("address": the Settings page's server address; "term": the vocabulary's new term;
// "title": the title of the detail sheet of the first recording, renamed), types its second
// argument into it, then presses Ctrl+Q on the X server. Quitting
// ends the process (status 0); "typed" is printed before Ctrl+Q is pressed. A step that cannot
// be taken is printed and ends the process with status 1; an application that returns from
// its event loop instead of ending there ends it with status 3.
#include <cstdio>

#include <QAccessible>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include "UI/Shell/VeskApp.h"
#include "testing/AccessibleTree.h"

// Last: Xlib's macros (None, Bool, Status) would break the Qt headers.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

int fail(const char *step)
{
    std::fprintf(stderr, "%s\n", step);
    return 1;
}

QQuickWindow *shownWindow()
{
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
        if (auto *quick = qobject_cast<QQuickWindow *>(window); quick && quick->isExposed())
            return quick;
    }
    return nullptr;
}

/// Ctrl+Q as the keyboard sends it: through the X server to the window that has the focus.
bool pressCtrlQ()
{
    Display *display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return false;
    const KeyCode control = XKeysymToKeycode(display, XK_Control_L);
    const KeyCode q = XKeysymToKeycode(display, XK_q);
    XTestFakeKeyEvent(display, control, True, CurrentTime);
    XTestFakeKeyEvent(display, q, True, CurrentTime);
    XTestFakeKeyEvent(display, q, False, CurrentTime);
    XTestFakeKeyEvent(display, control, False, CurrentTime);
    XSync(display, False);
    XCloseDisplay(display);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s address|term|title TEXT\n", argv[0]);
        return 2;
    }
    QGuiApplication application(argc, argv);
    vesk::VeskApp::setUpApplication();
    const QString fieldName = QString::fromLocal8Bit(argv[1]);
    const QString typed = QString::fromLocal8Bit(argv[2]);
    vesk::VeskApp app(vesk::AppCore::Platform::system());

    constexpr int patience = 20000;
    QQuickWindow *window = nullptr;
    if (!QTest::qWaitFor([&] { return (window = shownWindow()) != nullptr; }, patience))
        return fail("no window was shown");
    QAccessibleInterface *root = QAccessible::queryAccessibleInterface(window);
    const auto find = [&](const char *name, QAccessible::Role role) {
        QAccessibleInterface *found = nullptr;
        const bool shown = QTest::qWaitFor(
            [&] { return (found = vesk::testing::findAccessible(root, QString::fromUtf8(name), role)); }, patience);
        return shown ? found : nullptr;
    };
    QAccessibleInterface *field = nullptr;
    if (fieldName == QLatin1String("title")) {
        if (!vesk::testing::press(find("Recording", QAccessible::ListItem)))
            return fail("the main window's Recording section could not be chosen");
        if (!vesk::testing::press(find("Weekly sync", QAccessible::ListItem)))
            return fail("the Recording page lists no recording");
        QAccessibleInterface *sheet = find("Weekly sync", QAccessible::Dialog);
        QAccessibleInterface *title =
            sheet ? vesk::testing::findAccessible(sheet, QStringLiteral("Weekly sync"), QAccessible::StaticText) : nullptr;
        auto *titleItem = title ? qobject_cast<QQuickItem *>(title->object()) : nullptr;
        if (titleItem == nullptr)
            return fail("the detail sheet shows no title to rename");
        const QPointF centre = titleItem->mapToScene(QPointF(titleItem->width() / 2, titleItem->height() / 2));
        QTest::mouseDClick(window, Qt::LeftButton, {}, centre.toPoint());
        field = find("Double-click to rename", QAccessible::EditableText);
    } else {
        if (!vesk::testing::press(find("Settings", QAccessible::ListItem)))
            return fail("the main window's Settings section could not be chosen");
        field = find(fieldName == QLatin1String("term") ? "New keyword" : "Server URL", QAccessible::EditableText);
    }
    auto *fieldItem = field ? qobject_cast<QQuickItem *>(field->object()) : nullptr;
    if (fieldItem == nullptr)
        return fail("the page shows no such field");

    window->requestActivate();
    fieldItem->forceActiveFocus();
    if (!QTest::qWaitFor([&] { return window->isActive() && fieldItem->hasActiveFocus(); }, patience))
        return fail("the field did not take the keyboard focus");
    QTest::keySequence(window, QKeySequence::SelectAll);
    for (const QChar character : typed)
        QTest::keyClick(window, character.toLatin1());
    if (!QTest::qWaitFor([&] { return fieldItem->property("text").toString() == typed; }, patience))
        return fail("the field does not show what was typed");
    std::printf("typed\n");
    std::fflush(stdout);

    if (!pressCtrlQ())
        return fail("the X display could not be opened for the keyboard");
    application.exec();
    return 3;
}
