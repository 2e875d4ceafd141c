#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>

#include <QByteArray>
#include <QObject>
#include <QProcess>
#include <QSocketNotifier>
#include <QString>

class QTcpServer;
class QTcpSocket;

namespace vesk::testing {

/// An application of another toolkit that dictated text goes into, on the display in $DISPLAY
/// under a window manager that gives a new window the focus. It reports its text as the user
/// would see it, without sending it any input: the field's content for the text fields (a
/// browser page's text area posts its value to a loopback HTTP server of the target's own,
/// which also serves the page; Writer's document is read through UNO, the editors' fields
/// through the accessibility bus, as a screen reader reads them; Emacs and gvim write their
/// buffer to a FIFO after every change), every byte that reaches the program for the
/// terminals (`cat` reading a FIFO in a terminal whose line discipline hands over each byte at
/// once). Lives on a thread with an event loop, which must run for text to arrive. Ended by
/// its pid when destroyed.
class DictationTarget : public QObject {
    Q_OBJECT

public:
    using Clock = std::chrono::steady_clock;

    enum class Kind {
        tkEntry,
        gtkEntry,
        qtLineEdit,
        xterm,
        rxvtUnicode,
        gtkMenuEntry,   ///< a GTK 3 entry below a menu bar
        xfceTerminal,
        gnomeTerminal,  ///< needs a D-Bus session in `environment`
        firefox,        ///< a text area on a page
        writer,         ///< LibreOffice Writer with its own X11 toolkit
        writerGtk,      ///< LibreOffice Writer with its GTK 3 toolkit
        chromium,       ///< a text area on a page
        gedit,          ///< needs a D-Bus session in `environment` (read through its accessibility bus)
        mousepad,       ///< the same
        gnomeTextEditor, ///< the same
        kwrite,         ///< the same
        emacs,
        gvim,
        konsole,
    };

    /// Whether the program the target runs is installed (the tests' own scripts always are).
    static bool installed(Kind kind);
    /// Whether the target needs a D-Bus session of its own in its environment.
    static bool needsSessionBus(Kind kind);

    /// The program's name in its WM_CLASS (class or instance), as the paste sees it.
    static QString windowClass(Kind kind);

    /// Starts the target with `environment`; `folder` holds its FIFO, profile and settings.
    /// Ready() tells when it reads keys.
    DictationTarget(Kind kind, const std::filesystem::path &folder,
                    const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment());
    ~DictationTarget() override;

    /// Whether the window has been shown and takes keys.
    bool ready() const { return ready_; }
    /// What the target holds now.
    QString text() const { return text_; }
    /// When the text last changed.
    std::optional<Clock::time_point> changedAt() const { return changedAt_; }
    /// Whether Firefox shows its menu bar, which it hides until the Alt key calls it: the
    /// page's view is shorter than it was when loaded. False for the other targets.
    bool menuBarShown() const { return firstViewHeight_ && viewHeight_ < *firstViewHeight_; }

private:
    void readOutput(QProcess &process);
    void readFifo();
    /// Takes the complete "ready" and "text <text>" lines from `pending_`.
    void readLines();
    void openFifo(const std::filesystem::path &fifo);
    void setText(const QString &text);
    void startPageServer();
    void readPageRequest(QTcpSocket *socket);

    QProcess process_;
    /// What reads the document of Writer (and ends the office when its input closes) or an
    /// editor's text.
    QProcess reader_;
    /// Whether the reader ends the target when its input closes (Writer's).
    bool readerEndsTarget_ = false;
    /// Whether the FIFO carries "text <text>" lines rather than the bytes a terminal received.
    bool fifoReports_ = false;
    /// The process reading the terminal, which ends the terminal's window when it goes.
    std::filesystem::path terminalPid_;
    std::unique_ptr<QTcpServer> pageServer_;
    int fifo_ = -1;
    int writer_ = -1;
    std::unique_ptr<QSocketNotifier> fifoNotifier_;
    QByteArray pending_;
    QByteArray received_;
    QString text_;
    std::optional<Clock::time_point> changedAt_;
    bool ready_ = false;
    std::optional<int> firstViewHeight_;
    int viewHeight_ = 0;
};

} // namespace vesk::testing
