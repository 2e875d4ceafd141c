#include "testing/DictationTarget.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

#include "testing/TestEnvironment.h"

namespace vesk::testing {

namespace {

/// What the terminals run: the line discipline hands every byte over at once, and `cat`
/// passes it on; "ready" first says the terminal reads keys.
const QString terminalScript = QStringLiteral("stty raw -echo && printf ready > \"$1\" && exec cat > \"$1\"");

bool isTerminal(DictationTarget::Kind kind)
{
    return kind == DictationTarget::Kind::xterm || kind == DictationTarget::Kind::rxvtUnicode;
}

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
    }
    return {};
}

DictationTarget::DictationTarget(Kind kind, const std::filesystem::path &folder)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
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
        const QStringList command{QStringLiteral("-e"), QStringLiteral("sh"), QStringLiteral("-c"), terminalScript,
                                  QStringLiteral("sh"), QString::fromStdString(fifo.string())};
        process_.start(kind == Kind::xterm ? QStringLiteral("xterm") : QStringLiteral("urxvt"), command);
    } else if (kind == Kind::qtLineEdit) {
        connect(&process_, &QProcess::readyReadStandardOutput, this, &DictationTarget::readOutput);
        process_.start(QString::fromStdString(environmentPath("VESK_PASTE_TARGET")), {});
    } else {
        connect(&process_, &QProcess::readyReadStandardOutput, this, &DictationTarget::readOutput);
        process_.start(QString::fromStdString(environmentPath("VESK_TOOLKIT_ENTRY")),
                       {kind == Kind::tkEntry ? QStringLiteral("tk") : QStringLiteral("gtk")});
    }
    if (!process_.waitForStarted())
        throw std::runtime_error("the target did not start");
}

DictationTarget::~DictationTarget()
{
    fifoNotifier_.reset();
    process_.disconnect(this);
    process_.kill();
    process_.waitForFinished();
    for (int descriptor : {fifo_, writer_}) {
        if (descriptor >= 0)
            ::close(descriptor);
    }
}

void DictationTarget::readOutput()
{
    pending_ += process_.readAllStandardOutput();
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
