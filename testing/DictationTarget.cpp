#include "testing/DictationTarget.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <stdexcept>

#include <QCoreApplication>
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

bool isTerminal(DictationTarget::Kind kind)
{
    return kind == DictationTarget::Kind::xterm || kind == DictationTarget::Kind::rxvtUnicode ||
           kind == DictationTarget::Kind::xfceTerminal || kind == DictationTarget::Kind::gnomeTerminal;
}

/// The page Firefox shows: a focused text area whose value goes to the server after every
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
    case Kind::writer:
        return QStringLiteral("libreoffice-writer");
    }
    return {};
}

DictationTarget::DictationTarget(Kind kind, const std::filesystem::path &folder, const QProcessEnvironment &base)
{
    QProcessEnvironment environment = base;
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    environment.insert(QStringLiteral("NO_AT_BRIDGE"), QStringLiteral("1"));
    const QString home = QString::fromStdString(folder.string());
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
    process_.setProcessEnvironment(environment);
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);

    if (isTerminal(kind)) {
        const std::filesystem::path fifo = folder / "typed";
        std::filesystem::remove(fifo);
        if (mkfifo(fifo.c_str(), 0600) != 0)
            throw std::runtime_error("no FIFO for the terminal");
        // Read without blocking; the write end this process keeps open spares the reader an
        // end of file between the terminal's two writers.
        fifo_ = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        writer_ = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
        fifoNotifier_ = std::make_unique<QSocketNotifier>(fifo_, QSocketNotifier::Read);
        connect(fifoNotifier_.get(), &QSocketNotifier::activated, this, &DictationTarget::readFifo);
        terminalPid_ = fifo.string() + ".pid";
        const QStringList script{QStringLiteral("sh"), QStringLiteral("-c"), terminalScript, QStringLiteral("sh"),
                                 QString::fromStdString(fifo.string())};
        if (kind == Kind::xfceTerminal)
            process_.start(QStringLiteral("xfce4-terminal"),
                           QStringList{QStringLiteral("--disable-server"), QStringLiteral("-x")} + script);
        else if (kind == Kind::gnomeTerminal)
            process_.start(QStringLiteral("gnome-terminal"), QStringList{QStringLiteral("--")} + script);
        else
            process_.start(kind == Kind::xterm ? QStringLiteral("xterm") : QStringLiteral("urxvt"),
                           QStringList{QStringLiteral("-e")} + script);
    } else if (kind == Kind::firefox) {
        startPageServer();
        const std::filesystem::path profile = folder / "profile";
        std::filesystem::create_directories(profile);
        std::ofstream(profile / "user.js") << firefoxPreferences;
        environment.insert(QStringLiteral("MOZ_CRASHREPORTER_DISABLE"), QStringLiteral("1"));
        process_.setProcessEnvironment(environment);
        process_.start(QStringLiteral("firefox-esr"),
                       {QStringLiteral("--no-remote"), QStringLiteral("--new-instance"), QStringLiteral("--profile"),
                        QString::fromStdString(profile.string()),
                        QStringLiteral("http://127.0.0.1:%1/").arg(pageServer_->serverPort())});
    } else if (kind == Kind::writer) {
        const std::filesystem::path profile = folder / "office" / "user";
        std::filesystem::create_directories(profile);
        std::ofstream(profile / "registrymodifications.xcu") << officeSettings;
        environment.insert(QStringLiteral("SAL_USE_VCLPLUGIN"), QStringLiteral("gen"));
        process_.setProcessEnvironment(environment);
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
        connect(&process_, &QProcess::readyReadStandardOutput, this, [this] { readOutput(process_); });
        process_.start(QString::fromStdString(environmentPath("VESK_PASTE_TARGET")), {});
    } else {
        connect(&process_, &QProcess::readyReadStandardOutput, this, [this] { readOutput(process_); });
        process_.start(QString::fromStdString(environmentPath("VESK_TOOLKIT_ENTRY")),
                       {kind == Kind::tkEntry       ? QStringLiteral("tk")
                        : kind == Kind::gtkMenuEntry ? QStringLiteral("gtk-menu")
                                                     : QStringLiteral("gtk")});
    }
    if (!process_.waitForStarted())
        throw std::runtime_error("the target did not start");
}

DictationTarget::~DictationTarget()
{
    fifoNotifier_.reset();
    process_.disconnect(this);
    reader_.disconnect(this);
    // The office goes with its reader's input; a launcher killed would leave it running.
    if (reader_.state() != QProcess::NotRunning) {
        reader_.closeWriteChannel();
        if (!reader_.waitForFinished(10000))
            reader_.kill();
        reader_.waitForFinished();
        process_.waitForFinished(10000);
    }
    // A terminal's window may belong to a server process that outlives its launcher (GNOME
    // Terminal's): it closes when the program in it ends.
    if (!terminalPid_.empty()) {
        pid_t reader = 0;
        if (std::ifstream(terminalPid_) >> reader && reader > 0)
            ::kill(reader, SIGKILL);
    }
    process_.kill();
    process_.waitForFinished();
    for (int descriptor : {fifo_, writer_}) {
        if (descriptor >= 0)
            ::close(descriptor);
    }
}

void DictationTarget::readOutput(QProcess &process)
{
    pending_ += process.readAllStandardOutput();
    for (qsizetype end; (end = pending_.indexOf('\n')) >= 0; pending_.remove(0, end + 1)) {
        const QString line = QString::fromUtf8(pending_.left(end));
        if (line == QLatin1String("ready") || line.startsWith(QLatin1String("window ")))
            ready_ = true;
        else if (line.startsWith(QLatin1String("text ")))
            setText(line.mid(5));
    }
}

void DictationTarget::readFifo()
{
    char buffer[4096];
    ssize_t count = 0;
    while ((count = ::read(fifo_, buffer, sizeof buffer)) > 0)
        received_.append(buffer, count);
    if (!ready_ && received_.startsWith("ready")) {
        ready_ = true;
        received_.remove(0, 5);
    }
    if (ready_ && !received_.isEmpty())
        setText(QString::fromUtf8(received_));
}

void DictationTarget::setText(const QString &text)
{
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
    if (!pageServer_->listen(QHostAddress::LocalHost))
        throw std::runtime_error("no loopback port for the page");
    connect(pageServer_.get(), &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = pageServer_->nextPendingConnection()) {
            socket->setParent(pageServer_.get());
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readPageRequest(socket); });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

void DictationTarget::readPageRequest(QTcpSocket *socket)
{
    // The requests of one connection come one after the other: a head, then Content-Length
    // bytes of body.
    QByteArray buffer = socket->property("pending").toByteArray() + socket->readAll();
    for (;;) {
        const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
        if (headEnd < 0)
            break;
        const QByteArray head = buffer.left(headEnd);
        qsizetype length = 0;
        for (const QByteArray &line : head.split('\n')) {
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        }
        if (buffer.size() < headEnd + 4 + length)
            break;
        const QByteArray body = buffer.mid(headEnd + 4, length);
        buffer.remove(0, headEnd + 4 + length);
        const QList<QByteArray> request = head.left(head.indexOf('\r')).split(' ');
        const QByteArray method = request.value(0);
        const QByteArray path = request.value(1);
        if (method == "GET" && path == "/") {
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                          QByteArray::number(page.size()) + "\r\n\r\n" + page);
        } else if (method == "POST" && (path == "/value" || path == "/ready" || path == "/height")) {
            if (path == "/ready") {
                ready_ = true;
            } else if (path == "/height") {
                viewHeight_ = body.toInt();
                if (!firstViewHeight_)
                    firstViewHeight_ = viewHeight_;
            } else {
                setText(QString::fromUtf8(body));
            }
            socket->write("HTTP/1.1 204 No Content\r\n\r\n");
        } else {
            socket->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
        }
    }
    socket->setProperty("pending", buffer);
}

} // namespace vesk::testing
