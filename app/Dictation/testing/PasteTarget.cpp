// A text editor stand-in in a process of its own, for the paste tests: one line edit with the
// keyboard focus. It prints "window <id>" once shown and "text <text>" after every change,
// and takes commands on its standard input:
//   own        the clipboard gets two formats: text/plain "ORIGINAL clip" and text/html
//              "<b>ORIGINAL</b> clip"
//   copy <t>   the clipboard gets text/plain <t>
//   clear      the clipboard is emptied
//   dump       prints "clipboard <format> <bytes as hex>" for each format of the clipboard,
//              then "dumped"
//   slow <ms>  Ctrl+V fetches the clipboard that many milliseconds late, as a busy
//              application does (0: at once)
//   fetch <how> how Ctrl+V fetches the clipboard: "once" (Qt's own way, the default);
//              "twice", a first look at the text and the paste 5 ms later (as xfce4-terminal
//              looks for line breaks first); "elsewhere", the UTF-8 text through a second X
//              connection of this process (as LibreOffice's own toolkit does)
// With "--watch" it stands in for a clipboard manager instead: no window; it prints
// "watching", then fetches every new clipboard content at once and prints
// "fetched <formats, comma-separated> <text as hex>".
#include <unistd.h>

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QSocketNotifier>
#include <QTextStream>
#include <QTimer>

#include <poll.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

/// The clipboard's UTF-8 text read through a connection of its own; empty when none came
/// within a second.
QString fetchElsewhere()
{
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return {};
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    const Atom property = XInternAtom(display, "VESK_FETCHED", False);
    XConvertSelection(display, XInternAtom(display, "CLIPBOARD", False),
                      XInternAtom(display, "text/plain;charset=utf-8", False), property, window, CurrentTime);
    XFlush(display);
    QString text;
    for (int waited = 0; waited < 1000;) {
        if (!XPending(display)) {
            pollfd socket{ConnectionNumber(display), POLLIN, 0};
            poll(&socket, 1, 10);
            waited += 10;
            continue;
        }
        XEvent event;
        XNextEvent(display, &event);
        if (event.type != SelectionNotify)
            continue;
        if (event.xselection.property != None) {
            Atom type = None;
            int format = 0;
            unsigned long items = 0;
            unsigned long remaining = 0;
            unsigned char *data = nullptr;
            if (XGetWindowProperty(display, window, property, 0, 1 << 20, True, AnyPropertyType, &type, &format,
                                   &items, &remaining, &data) == Success &&
                data)
                text = QString::fromUtf8(reinterpret_cast<const char *>(data), int(items));
            if (data)
                XFree(data);
        }
        break;
    }
    XDestroyWindow(display, window);
    XCloseDisplay(display);
    return text;
}

class LineEdit : public QLineEdit {
public:
    int pasteDelay = 0;
    QByteArray fetch = "once";

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        if (!event->matches(QKeySequence::Paste)) {
            QLineEdit::keyPressEvent(event);
        } else if (fetch == "elsewhere") {
            insert(fetchElsewhere());
        } else if (fetch == "twice") {
            QGuiApplication::clipboard()->text();
            QTimer::singleShot(5, this, &QLineEdit::paste);
        } else if (pasteDelay > 0) {
            QTimer::singleShot(pasteDelay, this, &QLineEdit::paste);
        } else {
            QLineEdit::keyPressEvent(event);
        }
    }
};

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QTextStream out(stdout);
    if (app.arguments().contains(QStringLiteral("--watch"))) {
        QClipboard *clipboard = QGuiApplication::clipboard();
        QObject::connect(clipboard, &QClipboard::changed, [&out, clipboard](QClipboard::Mode mode) {
            const QMimeData *content = clipboard->mimeData();
            if (mode != QClipboard::Clipboard || !content)
                return;
            out << "fetched " << content->formats().join(QLatin1Char(',')) << ' '
                << content->data(QStringLiteral("text/plain")).toHex() << Qt::endl;
        });
        out << "watching" << Qt::endl;
        return app.exec();
    }
    LineEdit edit;
    edit.setWindowTitle(QStringLiteral("Paste target"));
    edit.resize(600, 40);
    QObject::connect(&edit, &QLineEdit::textChanged, [&out](const QString &text) {
        out << "text " << text << Qt::endl;
    });
    edit.show();
    edit.activateWindow();
    edit.setFocus();
    out << "window " << edit.winId() << Qt::endl;

    QSocketNotifier input(0, QSocketNotifier::Read);
    QByteArray pending;
    const auto run = [&](const QByteArray &command) {
        QClipboard *clipboard = QGuiApplication::clipboard();
        if (command == "own") {
            auto *content = new QMimeData;
            content->setData(QStringLiteral("text/plain"), "ORIGINAL clip");
            content->setData(QStringLiteral("text/html"), "<b>ORIGINAL</b> clip");
            clipboard->setMimeData(content);
        } else if (command.startsWith("copy ")) {
            clipboard->setText(QString::fromUtf8(command.mid(5)));
        } else if (command == "clear") {
            clipboard->clear();
        } else if (command.startsWith("slow ")) {
            edit.pasteDelay = command.mid(5).toInt();
        } else if (command.startsWith("fetch ")) {
            edit.fetch = command.mid(6);
        } else if (command == "dump") {
            const QMimeData *content = clipboard->mimeData();
            for (const QString &format : content ? content->formats() : QStringList()) {
                if (format.contains(QLatin1Char('/')))
                    out << "clipboard " << format << ' ' << content->data(format).toHex() << Qt::endl;
            }
            out << "dumped" << Qt::endl;
        }
    };
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[256];
        const ssize_t count = ::read(0, buffer, sizeof buffer);
        if (count <= 0) {
            app.quit();
            return;
        }
        pending.append(buffer, count);
        for (qsizetype end; (end = pending.indexOf('\n')) >= 0; pending.remove(0, end + 1))
            run(pending.left(end).trimmed());
    });
    return app.exec();
}
