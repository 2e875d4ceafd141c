/*
 * Carries signals from the POSIX handler to the event loop through a non-blocking pipe. The
 * constructor opens the pipe before it installs the handlers, and the destructor restores the
 * default actions before it closes the pipe, so no handler writes to a closed descriptor.
 */
#include "Core/TerminationSignals.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>

namespace vesk {
namespace {

// At file scope because a signal handler receives no object pointer; -1 means that no instance
// exists.
int pipeFds[2] = {-1, -1};

void writeSignalNumber(int signalNumber)
{
    // The handler can interrupt code that is about to read errno, and write() may change it.
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    [[maybe_unused]] const ssize_t written = ::write(pipeFds[1], &byte, 1);
    errno = savedErrno;
}

} // namespace

TerminationSignals::TerminationSignals(QObject *parent)
    : QObject(parent)
{
    Q_ASSERT(pipeFds[0] < 0);
    if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0)
        qFatal("cannot create the signal pipe");

    notifier_ = new QSocketNotifier(pipeFds[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &TerminationSignals::readPipe);

    struct sigaction action {};
    action.sa_handler = writeSignalNumber;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signalNumber : handledSignals)
        ::sigaction(signalNumber, &action, nullptr);
}

TerminationSignals::~TerminationSignals()
{
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    for (const int signalNumber : handledSignals)
        ::sigaction(signalNumber, &action, nullptr);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    pipeFds[0] = pipeFds[1] = -1;
}

void TerminationSignals::readPipe()
{
    unsigned char byte = 0;
    // Empties the pipe; once it is empty, the non-blocking read fails and ends the loop.
    while (::read(pipeFds[0], &byte, 1) == 1)
        emit received(byte);
}

} // namespace vesk
