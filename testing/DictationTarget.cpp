/*
 * Starts one program that takes typed text, inside a folder and environment of its own, and
 * follows what arrives in it. Terminals send raw bytes through a FIFO, Emacs and gvim send lines
 * through one, browsers post to a small HTTP server, and the rest report lines on the standard
 * output of the program or of a helper that reads it. All these paths end in the same state:
 * ready_ once the target takes keys, and setText(), which keeps the latest text and the time it
 * changed. Reports arrive through signals, so the owner's event loop must run for the state to
 * move.
 */
#include "testing/DictationTarget.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <stdexcept>

#include <QCoreApplication>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>

#include "testing/TestEnvironment.h"

namespace vesk::testing {

namespace {

/// What the terminals run: the line discipline hands every byte over at once, and `cat`
/// passes it on; "ready" first says the terminal reads keys. The process id goes to
/// "<FIFO>.pid" first.
const QString terminalScript =
    QStringLiteral("echo $$ > \"$1.pid\" && stty raw -echo && printf ready > \"$1\" && exec cat > \"$1\"");

using Kind = DictationTarget::Kind;

// Decides both how the target is started, with the shell script inside it, and how its FIFO is
// read: as bare bytes, not as lines.
bool isTerminal(Kind kind)
{
    return kind == Kind::xterm || kind == Kind::rxvtUnicode || kind == Kind::xfceTerminal ||
           kind == Kind::gnomeTerminal || kind == Kind::konsole;
}

/// The editors whose text is read through the accessibility bus.
bool isAccessibleEditor(Kind kind)
{
    return kind == Kind::gedit || kind == Kind::mousepad || kind == Kind::gnomeTextEditor || kind == Kind::kwrite;
}

/// What Emacs evaluates at start: an empty buffer of its own whose text goes to the FIFO
/// named by $VESK_TARGET_FIFO after every change, and "ready" once its window is set up.
const QString emacsSetup = QStringLiteral(R"((let ((fifo (getenv "VESK_TARGET_FIFO")))
  (switch-to-buffer (get-buffer-create "dictation"))
  (add-hook 'after-change-functions
            (lambda (&rest _)
              (let ((coding-system-for-write 'utf-8-unix))
                (write-region (concat "text " (replace-regexp-in-string "
" " " (buffer-string)) "
")
                              nil fifo t 0)))
            nil t)
  (add-hook 'window-setup-hook (lambda () (write-region "ready
" nil fifo t 0))))
)");

/// What gvim sources after the system's start-up files (Debian's give Shift+Insert its paste):
/// the buffer's text goes to the FIFO named by $VESK_TARGET_FIFO after every change; "ready"
/// once started, in Insert mode, where a user dictates.
const char *gvimSetup = R"(let s:fifo = $VESK_TARGET_FIFO
autocmd TextChanged,TextChangedI * call writefile(['text ' . join(getline(1, '$'), ' ')], s:fifo, 'aS')
function! s:Ready()
  call writefile(['ready'], s:fifo, 'aS')
  startinsert
endfunction
if v:vim_did_enter
  call s:Ready()
else
  autocmd VimEnter * call s:Ready()
endif
)";

/// The page the browsers show: a focused text area whose value goes to the server after every
/// change, and the height of the page's view, which a menu bar shown above it makes smaller;
/// "ready" once loaded.
const QByteArray page = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>Dictation target</title></head>
<body><textarea id="field" cols="60" rows="4" autofocus></textarea>
<script>
const field = document.getElementById("field");
const post = (path, body) => fetch(path, {method: "POST", body: body});
field.addEventListener("input", () => post("/value", field.value));
window.addEventListener("resize", () => post("/height", String(window.innerHeight)));
window.addEventListener("load", () => {
  field.focus();
  post("/height", String(window.innerHeight)).then(() => post("/ready", ""));
});
</script></body></html>
)";

/// A profile that opens the page and nothing else: no first-run pages, no updates, no
/// questions, no traffic of its own.
const char *firefoxPreferences = R"(user_pref("browser.shell.checkDefaultBrowser", false);
user_pref("browser.startup.homepage_override.mstone", "ignore");
user_pref("startup.homepage_welcome_url", "");
user_pref("startup.homepage_welcome_url.additional", "");
user_pref("browser.aboutwelcome.enabled", false);
user_pref("browser.sessionstore.resume_from_crash", false);
user_pref("browser.tabs.warnOnClose", false);
user_pref("datareporting.policy.dataSubmissionEnabled", false);
user_pref("datareporting.healthreport.uploadEnabled", false);
user_pref("toolkit.telemetry.reportingpolicy.firstRun", false);
user_pref("app.update.auto", false);
user_pref("app.normandy.enabled", false);
user_pref("extensions.autoDisableScopes", 15);
user_pref("browser.safebrowsing.update.enabled", false);
user_pref("network.captive-portal-service.enabled", false);
user_pref("network.connectivity-service.enabled", false);
)";

/// An office profile that opens the document and nothing else: no tip of the day.
const char *officeSettings = R"(<?xml version="1.0" encoding="UTF-8"?>
<oor:items xmlns:oor="http://openoffice.org/2001/registry" xmlns:xs="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">
<item oor:path="/org.openoffice.Office.Common/Misc"><prop oor:name="ShowTipOfTheDay" oor:op="fuse"><value>false</value></prop></item>
<item oor:path="/org.openoffice.Office.Common/Misc"><prop oor:name="FirstRun" oor:op="fuse"><value>false</value></prop></item>
<item oor:path="/org.openoffice.Setup/Office"><prop oor:name="ooSetupInstCompleted" oor:op="fuse"><value>true</value></prop></item>
</oor:items>
)";

} // namespace

// DictationDesktop::open() compares this with the class and the instance of the focused window,
// letter for letter, so upper and lower case matter here.
QString DictationTarget::windowClass(Kind kind)
{
    switch (kind) {
    case Kind::tkEntry:
        return QStringLiteral("Vesktkentry");
    case Kind::gtkEntry:
        return QStringLiteral("VeskGtkEntry");
    case Kind::qtLineEdit:
        return QStringLiteral("vesk_paste_target");
    case Kind::xterm:
        return QStringLiteral("XTerm");
    case Kind::rxvtUnicode:
        return QStringLiteral("URxvt");
    case Kind::gtkMenuEntry:
        return QStringLiteral("VeskGtkMenuEntry");
    case Kind::xfceTerminal:
        return QStringLiteral("Xfce4-terminal");
    case Kind::gnomeTerminal:
        return QStringLiteral("Gnome-terminal");
    case Kind::firefox:
        return QStringLiteral("firefox-esr");
    // Both run the same program and differ only in the toolkit chosen through the environment, so
    // the class cannot tell them apart.
    case Kind::writer:
    case Kind::writerGtk:
        return QStringLiteral("libreoffice-writer");
    case Kind::chromium:
        // Its instance names the profile's folder too.
        return QStringLiteral("Chromium");
    case Kind::gedit:
        return QStringLiteral("gedit");
    case Kind::mousepad:
        return QStringLiteral("mousepad");
    case Kind::gnomeTextEditor:
        return QStringLiteral("gnome-text-editor");
    case Kind::kwrite:
        return QStringLiteral("kwrite");
    case Kind::emacs:
        return QStringLiteral("emacs");
    case Kind::gvim:
        return QStringLiteral("gvim");
    case Kind::konsole:
        return QStringLiteral("konsole");
    }
    // Reached only by a value outside the enumeration, since every kind above returns.
    return {};
}

bool DictationTarget::installed(Kind kind)
{
    const auto onPath = [](const char *program) {
        return !QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty();
    };
    switch (kind) {
    // These are started from paths given in the tests' environment, not looked up on PATH, so
    // there is nothing to search for.
    case Kind::tkEntry:
    case Kind::gtkEntry:
    case Kind::qtLineEdit:
    case Kind::gtkMenuEntry:
        return true;
    case Kind::xterm:
        return onPath("xterm");
    case Kind::rxvtUnicode:
        return onPath("urxvt");
    case Kind::xfceTerminal:
        return onPath("xfce4-terminal");
    case Kind::gnomeTerminal:
        return onPath("gnome-terminal");
    case Kind::konsole:
        return onPath("konsole");
    case Kind::firefox:
        return onPath("firefox-esr");
    case Kind::chromium:
        return onPath("chromium");
    case Kind::writer:
        return onPath("soffice");
    // The toolkit's library is looked for at this one path, so an office installed elsewhere
    // counts as not installed for this kind, though Kind::writer still finds it through PATH.
    case Kind::writerGtk:
        // The office falls back to another toolkit without its GTK 3 one.
        return onPath("soffice") && std::filesystem::exists("/usr/lib/libreoffice/program/libvclplug_gtk3lo.so");
    case Kind::gedit:
        return onPath("gedit");
    case Kind::mousepad:
        return onPath("mousepad");
    case Kind::gnomeTextEditor:
        return onPath("gnome-text-editor");
    case Kind::kwrite:
        return onPath("kwrite");
    case Kind::emacs:
        return onPath("emacs");
    case Kind::gvim:
        return onPath("gvim");
    }
    return false;
}

// GNOME Terminal reaches its server over the session bus, and the accessibility bus, through which
// the editors are read, is found over it too.
bool DictationTarget::needsSessionBus(Kind kind)
{
    return kind == Kind::gnomeTerminal || isAccessibleEditor(kind);
}

// Whatever the program reports to or loads at its start must exist before it is started: the FIFO,
// the page server, the profile and the setup file. A program that does not start makes the
// constructor throw.
DictationTarget::DictationTarget(Kind kind, const std::filesystem::path &folder, const QProcessEnvironment &base)
{
    QProcessEnvironment environment = base;
    // A UTF-8 locale lets dictated text outside ASCII pass through the target unharmed.
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    // Keeps GTK programs off the accessibility bus. The editors read through that bus take this
    // setting out again.
    environment.insert(QStringLiteral("NO_AT_BRIDGE"), QStringLiteral("1"));
    const QString home = QString::fromStdString(folder.string());
    environment.insert(QStringLiteral("HOME"), home);
    // Set as well as HOME, because values inherited from `base` would otherwise take precedence
    // and lead to the user's own settings.
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
    // The process gets a copy, so a branch that changes `environment` afterwards has to set it
    // again before it starts the program.
    process_.setProcessEnvironment(environment);
    // Errors go to the test's own error output, which leaves standard output to the reports that
    // readOutput() parses.
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // What a target leaves beside its work (gvim's swap files) stays in its folder.
    process_.setWorkingDirectory(home);

    if (isTerminal(kind)) {
        const std::filesystem::path fifo = folder / "typed";
        openFifo(fifo);
        // The name must stay the one the script writes, its first argument with ".pid" added; the
        // destructor reads the file.
        terminalPid_ = fifo.string() + ".pid";
        // With `sh -c`, the first word after the script becomes $0. The second "sh" fills that
        // place so that the FIFO's path is $1.
        const QStringList script{QStringLiteral("sh"), QStringLiteral("-c"), terminalScript, QStringLiteral("sh"),
                                 QString::fromStdString(fifo.string())};
        // These options keep a terminal's window in the process started here, so that killing
        // process_ closes it. GNOME Terminal is started without such an option and is ended
        // through the pid file instead.
        if (kind == Kind::xfceTerminal)
            process_.start(QStringLiteral("xfce4-terminal"),
                           QStringList{QStringLiteral("--disable-server"), QStringLiteral("-x")} + script);
        else if (kind == Kind::gnomeTerminal)
            process_.start(QStringLiteral("gnome-terminal"), QStringList{QStringLiteral("--")} + script);
        else if (kind == Kind::konsole)
            process_.start(QStringLiteral("konsole"),
                           QStringList{QStringLiteral("--nofork"), QStringLiteral("-e")} + script);
        else
            process_.start(kind == Kind::xterm ? QStringLiteral("xterm") : QStringLiteral("urxvt"),
                           QStringList{QStringLiteral("-e")} + script);
    } else if (kind == Kind::emacs || kind == Kind::gvim) {
        const std::filesystem::path fifo = folder / "reported";
        openFifo(fifo);
        // Tells readFifo() to split the bytes into "ready" and "text ..." lines. It is set before
        // the editor can write anything.
        fifoReports_ = true;
        environment.insert(QStringLiteral("VESK_TARGET_FIFO"), QString::fromStdString(fifo.string()));
        process_.setProcessEnvironment(environment);
        if (kind == Kind::emacs) {
            // -Q skips the user's and the site's start-up files, so no configuration can change
            // what a paste does.
            process_.start(QStringLiteral("emacs"), {QStringLiteral("-Q"), QStringLiteral("--eval"), emacsSetup});
        } else {
            const std::filesystem::path setup = folder / "gvimrc";
            // The temporary stream is closed at the end of this statement, so the file is complete
            // before gvim reads it.
            std::ofstream(setup) << gvimSetup;
            // -f keeps gvim in the foreground. Otherwise it would fork, and process_ would be a
            // parent that has already ended.
            process_.start(QStringLiteral("gvim"),
                           {QStringLiteral("-f"), QStringLiteral("-S"), QString::fromStdString(setup.string())});
        }
    } else if (kind == Kind::chromium) {
        // The server comes first because its port is part of the address on the command line.
        startPageServer();
        // A profile folder of its own keeps this from being handed to a Chromium that already
        // runs, and the basic password store keeps it from asking for a keyring.
        QStringList arguments{QStringLiteral("--user-data-dir=") + QString::fromStdString((folder / "profile").string()),
                              QStringLiteral("--no-first-run"), QStringLiteral("--no-default-browser-check"),
                              QStringLiteral("--disable-background-networking"), QStringLiteral("--disable-sync"),
                              QStringLiteral("--password-store=basic"),
                              QStringLiteral("http://127.0.0.1:%1/").arg(pageServer_->serverPort())};
        // Chromium refuses to run as root inside its sandbox.
        if (geteuid() == 0)
            arguments.prepend(QStringLiteral("--no-sandbox"));
        process_.start(QStringLiteral("chromium"), arguments);
    } else if (isAccessibleEditor(kind)) {
        // The editor's toolkit talks to the accessibility bus (Qt only when told to); settings
        // in memory, none of the user's.
        environment.remove(QStringLiteral("NO_AT_BRIDGE"));
        environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        environment.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("memory"));
        process_.setProcessEnvironment(environment);
        switch (kind) {
        case Kind::gedit:
            process_.start(QStringLiteral("gedit"), {QStringLiteral("--standalone")});
            break;
        case Kind::mousepad:
            process_.start(QStringLiteral("mousepad"), {QStringLiteral("--disable-server")});
            break;
        case Kind::gnomeTextEditor:
            process_.start(QStringLiteral("gnome-text-editor"), {QStringLiteral("--standalone")});
            break;
        default: {
            // Without a file it shows a welcome page rather than an empty document.
            const std::filesystem::path document = folder / "dictation.txt";
            // Creates the file and leaves it empty; the document must exist when the editor opens
            // it.
            std::ofstream{document};
            process_.start(QStringLiteral("kwrite"), {QString::fromStdString(document.string())});
            break;
        }
        }
        // The reader is told which process to look at, and there is no process id to give until
        // the editor has started.
        if (!process_.waitForStarted())
            throw std::runtime_error("the target did not start");
        // The reader needs the same environment as the editor, above all the session bus address,
        // or it would look on another bus.
        reader_.setProcessEnvironment(environment);
        reader_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        connect(&reader_, &QProcess::readyReadStandardOutput, this, [this] { readOutput(reader_); });
        reader_.start(QString::fromStdString(environmentPath("VESK_ACCESSIBLE_TEXT")),
                      {QString::number(process_.processId())});
        if (!reader_.waitForStarted())
            throw std::runtime_error("the reader of the editor's text did not start");
    } else if (kind == Kind::firefox) {
        startPageServer();
        const std::filesystem::path profile = folder / "profile";
        // The folder is made here because user.js has to lie in it before Firefox starts and reads
        // its preferences.
        std::filesystem::create_directories(profile);
        std::ofstream(profile / "user.js") << firefoxPreferences;
        environment.insert(QStringLiteral("MOZ_CRASHREPORTER_DISABLE"), QStringLiteral("1"));
        process_.setProcessEnvironment(environment);
        // These options start a separate Firefox even if one is already running, so the page opens
        // in this profile.
        process_.start(QStringLiteral("firefox-esr"),
                       {QStringLiteral("--no-remote"), QStringLiteral("--new-instance"), QStringLiteral("--profile"),
                        QString::fromStdString(profile.string()),
                        QStringLiteral("http://127.0.0.1:%1/").arg(pageServer_->serverPort())});
    } else if (kind == Kind::writer || kind == Kind::writerGtk) {
        // The office expects its settings in "user" below the installation folder, which is why
        // the command line names only the "office" folder.
        const std::filesystem::path profile = folder / "office" / "user";
        std::filesystem::create_directories(profile);
        std::ofstream(profile / "registrymodifications.xcu") << officeSettings;
        // Makes the destructor wait for the office to leave by itself once its reader has ended.
        readerEndsTarget_ = true;
        // "gen" is the office's plain X11 toolkit and "gtk3" its GTK 3 one, so the same document
        // can be tried with the input handling of each.
        environment.insert(QStringLiteral("SAL_USE_VCLPLUGIN"),
                           kind == Kind::writer ? QStringLiteral("gen") : QStringLiteral("gtk3"));
        process_.setProcessEnvironment(environment);
        // The pipe's name does not depend on HOME, so it has to be unique by itself. Process 4242
        // with folder target-3 gives "vesk-writer-4242target-3", which differs between test
        // programs and between targets of one program.
        const QString pipe = QStringLiteral("vesk-writer-%1").arg(QCoreApplication::applicationPid()) +
                             QString::fromStdString(folder.filename().string());
        process_.start(QStringLiteral("soffice"),
                       {QStringLiteral("--writer"), QStringLiteral("--norestore"), QStringLiteral("--nologo"),
                        QStringLiteral("--nolockcheck"), QStringLiteral("--accept=pipe,name=%1;urp;").arg(pipe),
                        QStringLiteral("-env:UserInstallation=file://") +
                            QString::fromStdString((folder / "office").string())});
        reader_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        connect(&reader_, &QProcess::readyReadStandardOutput, this, [this] { readOutput(reader_); });
        reader_.start(QString::fromStdString(environmentPath("VESK_WRITER_TEXT")), {pipe});
        if (!reader_.waitForStarted())
            throw std::runtime_error("the reader of the document did not start");
    } else if (kind == Kind::qtLineEdit) {
        // This target is itself the reporter: its own standard output carries the lines, with no
        // helper in between.
        connect(&process_, &QProcess::readyReadStandardOutput, this, [this] { readOutput(process_); });
        process_.start(QString::fromStdString(environmentPath("VESK_PASTE_TARGET")), {});
    } else {
        // What is left here is tkEntry, gtkEntry and gtkMenuEntry, served by one helper whose
        // argument picks the toolkit. A new kind without a branch of its own would land here and
        // start as "gtk".
        connect(&process_, &QProcess::readyReadStandardOutput, this, [this] { readOutput(process_); });
        process_.start(QString::fromStdString(environmentPath("VESK_TOOLKIT_ENTRY")),
                       {kind == Kind::tkEntry       ? QStringLiteral("tk")
                        : kind == Kind::gtkMenuEntry ? QStringLiteral("gtk-menu")
                                                     : QStringLiteral("gtk")});
    }
    // Shared by the branches above, which only ask for the start. A missing program shows up here,
    // not as a long wait for the focus.
    if (!process_.waitForStarted())
        throw std::runtime_error("the target did not start");
}

DictationTarget::~DictationTarget()
{
    // The notifier goes before its descriptor is closed below, since it must not watch a closed or
    // reused number.
    fifoNotifier_.reset();
    // The waits below can still deliver output. Disconnecting first keeps it from reaching an
    // object that is being taken apart.
    process_.disconnect(this);
    reader_.disconnect(this);
    // The office goes with its reader's input; a launcher killed would leave it running.
    if (reader_.state() != QProcess::NotRunning) {
        // The end of its input is the reader's sign to finish. It has ten seconds for that and is
        // killed only if it takes longer.
        reader_.closeWriteChannel();
        if (!reader_.waitForFinished(10000))
            reader_.kill();
        reader_.waitForFinished();
        // Gives the office's launcher up to ten seconds to end of its own accord before the kill
        // below.
        if (readerEndsTarget_)
            process_.waitForFinished(10000);
    }
    // A terminal's window may belong to a server process that outlives its launcher (GNOME
    // Terminal's): it closes when the program in it ends.
    if (!terminalPid_.empty()) {
        // The script writes its shell's pid and then becomes `cat` through exec, so the number
        // still names the program in the terminal. A missing or empty file leaves nothing to kill,
        // and the check for a positive number matters because kill() takes 0 and negative numbers
        // as whole process groups.
        pid_t reader = 0;
        if (std::ifstream(terminalPid_) >> reader && reader > 0)
            ::kill(reader, SIGKILL);
    }
    // Does nothing to a process that has already ended, so it needs no check for the cases above.
    process_.kill();
    process_.waitForFinished();
    // Only targets with a FIFO have opened these; the others keep negative values and are passed
    // over.
    for (int descriptor : {fifo_, writer_}) {
        if (descriptor >= 0)
            ::close(descriptor);
    }
}

void DictationTarget::readOutput(QProcess &process)
{
    // At most one process per target reports this way, either the target or its reader, so output
    // of two sources does not mix in pending_.
    pending_ += process.readAllStandardOutput();
    readLines();
}

void DictationTarget::readLines()
{
    // Only whole lines are taken and the rest waits. From "ready\ntext hel" the first line is used
    // and "text hel" stays until "lo" and a line break complete it.
    for (qsizetype end; (end = pending_.indexOf('\n')) >= 0; pending_.remove(0, end + 1)) {
        // Decoded only now that the line is whole, so a character of several bytes split between
        // two reads comes out right.
        const QString line = QString::fromUtf8(pending_.left(end));
        // Either form of the first report counts as ready. The text starts after the five
        // characters of "text ", so "text hi" gives "hi" and a bare "text " gives an empty text;
        // other lines are dropped.
        if (line == QLatin1String("ready") || line.startsWith(QLatin1String("window ")))
            ready_ = true;
        else if (line.startsWith(QLatin1String("text ")))
            setText(line.mid(5));
    }
}

void DictationTarget::openFifo(const std::filesystem::path &fifo)
{
    // mkfifo() fails when the path already exists, so anything left there is removed first.
    std::filesystem::remove(fifo);
    if (mkfifo(fifo.c_str(), 0600) != 0)
        throw std::runtime_error("no FIFO for the target");
    // Read without blocking; the write end this process keeps open spares the reader an end of
    // file between the target's writers.
    fifo_ = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // The order of the two opens matters: a FIFO opened for writing alone blocks until someone
    // reads, and the read end above is already open by now. That end itself opened at once because
    // of O_NONBLOCK.
    writer_ = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    fifoNotifier_ = std::make_unique<QSocketNotifier>(fifo_, QSocketNotifier::Read);
    connect(fifoNotifier_.get(), &QSocketNotifier::activated, this, &DictationTarget::readFifo);
}

void DictationTarget::readFifo()
{
    char buffer[4096];
    ssize_t count = 0;
    // Line reports share pending_ and its parser with readOutput(), while a terminal's bytes
    // collect in received_ as one growing text.
    QByteArray &into = fifoReports_ ? pending_ : received_;
    // Reads until the FIFO is empty, when the non-blocking read fails and ends the loop. As
    // writer_ stays open, this is not an end of file.
    while ((count = ::read(fifo_, buffer, sizeof buffer)) > 0)
        into.append(buffer, count);
    if (fifoReports_) {
        readLines();
        return;
    }
    // The script prints "ready" without a line break, so typed bytes may follow directly:
    // "readyhel" leaves "hel". If only "rea" has come, nothing happens until the next read
    // completes the word.
    if (!ready_ && received_.startsWith("ready")) {
        ready_ = true;
        received_.remove(0, 5);
    }
    // received_ is never emptied after that, so the text is everything typed since the start.
    // Decoding it all again each time also repairs a character whose last bytes came in a later
    // read.
    if (ready_ && !received_.isEmpty())
        setText(QString::fromUtf8(received_));
}

void DictationTarget::setText(const QString &text)
{
    // A repeated report of the same text leaves changedAt_ alone, so it marks the last real change
    // and can be used to time a paste.
    if (text == text_)
        return;
    text_ = text;
    changedAt_ = Clock::now();
}

} // namespace vesk::testing

namespace vesk::testing {

void DictationTarget::startPageServer()
{
    pageServer_ = std::make_unique<QTcpServer>();
    // No port is given, so the system picks a free one and several targets can run side by side.
    // Listening on the loopback address keeps the page off the network.
    if (!pageServer_->listen(QHostAddress::LocalHost))
        throw std::runtime_error("no loopback port for the page");
    connect(pageServer_.get(), &QTcpServer::newConnection, this, [this] {
        // One signal may stand for several waiting connections, so they are taken until none is
        // left.
        while (QTcpSocket *socket = pageServer_->nextPendingConnection()) {
            socket->setParent(pageServer_.get());
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readPageRequest(socket); });
            // The browser decides when a connection ends. Deletion is deferred because the socket
            // is still sending its signal at that moment; sockets still open go with the server.
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

// Answers every complete request in the buffer and keeps an incomplete remainder on the socket
// itself, so each connection has its own and two browser connections cannot mix.
void DictationTarget::readPageRequest(QTcpSocket *socket)
{
    // The requests of one connection come one after the other: a head, then Content-Length
    // bytes of body.
    QByteArray buffer = socket->property("pending").toByteArray() + socket->readAll();
    // A single read may hold several requests, or only part of one. The loop goes on until no
    // complete request is left.
    for (;;) {
        const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
        if (headEnd < 0)
            break;
        const QByteArray head = buffer.left(headEnd);
        // Stays 0 for a request without the header, such as the GET of the page, which then counts
        // as complete once its head is in.
        qsizetype length = 0;
        // Header names may come in any case, hence the lowering. Splitting at the line feed leaves
        // a carriage return behind, which trimmed() drops: "Content-Length: 5\r" is cut after 15
        // characters and gives 5.
        for (const QByteArray &line : head.split('\n')) {
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        }
        // The 4 is the blank line's "\r\n\r\n". A head of 120 bytes with a body of 5 needs 129
        // bytes in the buffer before it is handled.
        if (buffer.size() < headEnd + 4 + length)
            break;
        const QByteArray body = buffer.mid(headEnd + 4, length);
        // Taken out before the answer is written, so the next round finds the following request at
        // the start of the buffer.
        buffer.remove(0, headEnd + 4 + length);
        // "POST /value HTTP/1.1" gives the method and the path. value() returns an empty array for
        // a missing part, so a malformed line ends in the 404 below.
        const QList<QByteArray> request = head.left(head.indexOf('\r')).split(' ');
        const QByteArray method = request.value(0);
        const QByteArray path = request.value(1);
        if (method == "GET" && path == "/") {
            // The length counts the bytes of the UTF-8 page. The browser needs it because the
            // connection stays open after the answer.
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                          QByteArray::number(page.size()) + "\r\n\r\n" + page);
        } else if (method == "POST" && (path == "/value" || path == "/ready" || path == "/height")) {
            if (path == "/ready") {
                // The page posts this only after its first height has been answered, so a target
                // that is ready already has a height to compare with.
                ready_ = true;
            } else if (path == "/height") {
                // The first height is kept beside the latest one, so a later, smaller view can be
                // recognised.
                viewHeight_ = body.toInt();
                if (!firstViewHeight_)
                    firstViewHeight_ = viewHeight_;
            } else {
                setText(QString::fromUtf8(body));
            }
            // Status 204 has no body by definition, so no length is needed for the browser to go
            // on with the next request.
            socket->write("HTTP/1.1 204 No Content\r\n\r\n");
        } else {
            // Covers whatever else a browser asks for by itself, such as an icon for the page. The
            // zero length tells it that the answer is complete.
            socket->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
        }
    }
    // Stored even when empty, so that bytes already handled are not read again with the next
    // batch.
    socket->setProperty("pending", buffer);
}

} // namespace vesk::testing
